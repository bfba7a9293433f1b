#pragma once
// Stills read a row at a time and reduced as their rows arrive, so that the preview of a large
// picture never holds all its pixels at once.
#include <chrono>
#include <cstdint>
#include <optional>

#include "media/picture_decoder.hpp"

namespace trevane::file_server {

// An interlaced PNG brings its rows in seven passes over the whole picture, so its reduction keeps
// sums for the whole preview (32 bytes a pixel) until the last pass: such a preview larger than
// this is refused.
inline constexpr std::int64_t kMaxInterlacedPreviewPixels = 1'000'000;

// The PNG open as `fd` (read with pread from its start), fitted to the box (media::fitted_size)
// by an area average of its pixels (colour weighted by alpha), which libpng hands over a row at a
// time, in any bit depth, palette or transparency, interlaced or not: RGBA as stored
// (quarter_turns 0). Only its first picture is read (an animation's frames are not). None when
// libpng cannot read it, it is larger than media::kMaxStillPixels (or interlaced with a preview
// larger than kMaxInterlacedPreviewPixels), it ends before its last row, or `deadline` passes
// first (checked between reads of 64 KiB and between rows).
std::optional<media::RgbaPicture> reduced_png(int fd, int box_width, int box_height,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace trevane::file_server
