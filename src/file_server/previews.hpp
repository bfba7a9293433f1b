#pragma once
// Small pictures of local files for the page, so that a list shows images instead of a player
// per row: a still is decoded and reduced while it is read, a video's frame by FFmpeg's decoders,
// both in process and within bounds of size and time, since any file may be handed to them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace trevane::file_server {

inline constexpr int kMaxPreviewSide = 4096;

// What a preview URL asks for.
struct PreviewRequest {
  int width = 0, height = 0;  // the box, device pixels
  double at = 0;              // seconds into a video
};

// The request of a URL's `preview` value and its `at` value (none when absent). `preview` is
// "{W}x{H}", each a decimal number 1..kMaxPreviewSide; `at` is a finite decimal number >= 0
// ("0.1"; "-0" reads as 0). None when either is malformed.
std::optional<PreviewRequest> parse_preview_request(std::string_view preview,
                                                    std::optional<std::string_view> at);

struct Preview {
  std::string bytes;
  std::string content_type;  // "image/jpeg", or "image/png" for a still with transparency
};

// The preview of the regular file open as `fd` (`path` tells a still from a video, as
// media::is_image_file does), read as the formats the app shows and nothing else:
// - a still, told by its first bytes, within its bounds (still_rows.hpp): a PNG, TIFF or
//   uncompressed BMP reduced as its rows arrive and never held whole (reduced_png, reduced_tiff,
//   reduced_bmp); a WebP scaled by libwebp as it decodes (reduced_webp; a lossless one, or a
//   lossy one's alpha, held whole up to kMaxHeldStillBytes); a JPEG decoded scaled down by
//   GdkPixbuf's JPEG loader, refused above media::kMaxStillPixels, with its EXIF orientation
//   applied; another BMP (compressed, 16-bit or with an older header) decoded whole by GdkPixbuf's
//   BMP loader, refused above 12 megapixels;
// - a video's frame at `request.at` (the last frame when that is past the end) through FFmpeg's
//   decoders, upright (media::decode_picture).
// None when it is not such a picture or video, is larger than its bound, or when the decode is
// still at work at `deadline`.
std::optional<Preview> make_preview(int fd, std::string_view path, const PreviewRequest& request,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace trevane::file_server
