#pragma once
// Small pictures of local files for the page, so that a list shows images instead of a player
// per row: a still is decoded and scaled while it is read, a video's frame by FFmpeg's decoders,
// both in process. Each is kept in a disk cache under the file's identity, so a changed file gets a
// new one.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevane::shell {

inline constexpr int kMaxPreviewSide = 4096;

// What a preview URL asks for.
struct PreviewRequest {
  int width = 0, height = 0;  // the box, device pixels
  double at = 0;              // seconds into a video
};

// The request of a URL's `preview` value and its `at` value (none when absent). `preview` is
// "{W}x{H}", each a decimal number 1..kMaxPreviewSide; `at` is a finite decimal number >= 0
// ("0.1"). None when either is malformed.
std::optional<PreviewRequest> parse_preview_request(std::string_view preview,
                                                    std::optional<std::string_view> at);

struct Preview {
  std::string bytes;
  std::string content_type;  // "image/jpeg", or "image/png" for a still with transparency
};

// The cache file in `cache_dir` of `request` for the file at `path` that `file` describes (its
// size and modification time are part of the key). Touches nothing.
std::filesystem::path preview_cache_path(const std::filesystem::path& cache_dir,
                                         std::string_view path, const struct stat& file,
                                         const PreviewRequest& request);

// The preview kept at `cache_file`; none when there is no usable one.
std::optional<Preview> read_cached_preview(const std::filesystem::path& cache_file);

// Keeps `preview` at `cache_file`, written atomically; a failure only costs a later decode.
void store_preview(const std::filesystem::path& cache_file, const Preview& preview);

// The preview of the regular file open as `fd` (`path` tells a still from a video, as
// media::is_image_file does): a still through GdkPixbuf with its EXIF orientation applied, or
// through FFmpeg's decoders when GdkPixbuf cannot read it; a video's frame at `request.at` (the
// last frame when that is past the end) through FFmpeg's decoders, upright. None when it is not a
// picture or video that can be decoded, or when the decode is still at work at `deadline`.
std::optional<Preview> make_preview(int fd, std::string_view path, const PreviewRequest& request,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace trevane::shell
