#pragma once
// Stills read a row at a time and reduced as their rows arrive, so that the preview of a large
// picture never holds all its pixels at once: PNG, TIFF and uncompressed BMP summed by one area
// average, WebP scaled by libwebp while it decodes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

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

// What a decoder may hold of a whole picture, where it cannot do without (a lossless WebP, a
// lossy WebP's alpha); also libtiff's largest single allocation.
inline constexpr std::int64_t kMaxHeldStillBytes = 48 << 20;

// The most a reader holds of a band of rows at once: a TIFF's strip (when not read by rows) or row
// of tiles as RGBA, a BMP's row as stored or as RGBA. A picture whose band is larger is refused.
inline constexpr std::int64_t kMaxBandBytes = 16 << 20;

// The WebP open as `fd`, decoded by libwebp's incremental decoder from reads of 64 KiB and scaled
// by it to fit the box as it decodes (its own area average, colour weighted by alpha): RGBA as
// stored (quarter_turns 0). None when libwebp cannot read it, it is animated (libwebp's decoder
// reads no animation; none is shown, not even its first frame), larger than
// media::kMaxStillPixels, or lossless (or lossy with alpha) and so held whole while it decodes
// (4 bytes a pixel, or 1) in more than kMaxHeldStillBytes, it ends early, or `deadline` passes
// first (checked between reads).
std::optional<media::RgbaPicture> reduced_webp(int fd, int box_width, int box_height,
                                               std::chrono::steady_clock::time_point deadline);

// The first picture of the TIFF open as `fd` (classic or big, any layout libtiff converts to RGBA),
// read through the descriptor alone and fitted to the box by the area average (colour weighted by
// alpha): strips of contiguous samples a row at a time, tiles, separate planes and subsampled
// YCbCr a strip or row of tiles at a time; RGBA as stored, its orientation tag not applied
// (quarter_turns 0). None when libtiff cannot read it, it is larger than media::kMaxStillPixels,
// a row (or such a strip or row of tiles) as RGBA is larger than kMaxBandBytes, or `deadline`
// passes first (checked between rows, strips or rows of tiles). libtiff reports nothing.
std::optional<media::RgbaPicture> reduced_tiff(int fd, int box_width, int box_height,
                                               std::chrono::steady_clock::time_point deadline);

// Whether reduced_bmp() reads the BMP that starts with `head` (its first 54 bytes): a header of
// 40, 52, 56, 108 or 124 bytes, uncompressed at 1, 4, 8 (a palette), 24 or 32 bits (BGRX), or 32
// bits with masks.
bool bmp_by_rows(std::string_view head);

// The BMP open as `fd`, of a layout bmp_by_rows() takes, fitted to the box by the area average
// of its rows read from the file top first (whether stored bottom up or top down): RGB, or RGBA
// where its masks name alpha. None when its layout is another, it is larger than
// media::kMaxStillPixels, a row of it as RGBA takes more than kMaxBandBytes, its pixels or
// palette run past the file's end, or `deadline` passes first (checked between reads of 256 KiB).
std::optional<media::RgbaPicture> reduced_bmp(int fd, int box_width, int box_height,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace trevane::file_server
