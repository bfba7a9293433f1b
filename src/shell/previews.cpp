/*
 * Turns pictures and video frames into JPEG or PNG previews and keeps them in a disk cache. A
 * request is parsed from text, then combined with the file's path, size and modification time into
 * a cache file name. make_preview tries GdkPixbuf and then FFmpeg's decoders for image files, and
 * only the decoders for others. Both ways aim at an upright picture fitted to the requested box,
 * which encode compresses. Looking in the cache, making the preview and storing it are separate
 * calls, and their order is up to the caller.
 */
#include "shell/previews.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "media/frames.hpp"
#include "media/picture_decoder.hpp"
#include "platform/files.hpp"

namespace trevane::shell {
namespace {

using media::fitted_size;

using Clock = std::chrono::steady_clock;

// Past any clip's end: later times name the same frame, and share its cache entry.
constexpr double kLatestTime = 1e9;
// A cached preview is at most a few megabytes; anything larger is not one of ours.
constexpr std::uint64_t kMaxCachedBytes = 256ull << 20;
constexpr const char* kJpegQuality = "85";

// Used in the cache key: 2e9 and 1e9 seconds give the same text and so the same entry.
std::string seconds_text(double at) {
  return media::time_text(std::min(at, kLatestTime), 6);
}

std::optional<int> preview_side(std::string_view text) {
  // from_chars alone would take "-5" and stop quietly inside "12a". Four digits at most also mean
  // the value, up to 9999, fits an int.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > kMaxPreviewSide) return std::nullopt;
  return value;
}

// --- stills through GdkPixbuf -----------------------------------------------------------------

struct StillLoad {
  int box_width, box_height;
  // Stays 0 if the loader never reports a size, which load_still treats as a failure.
  int width = 0, height = 0;  // as stored, before any orientation
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& load = *static_cast<StillLoad*>(data);
  load.width = width;
  load.height = height;
  // The orientation is known only once the picture is read: decode it large enough to fill the
  // box either way up.
  auto size = fitted_size(width, height, load.box_width, load.box_height);
  const auto [turned_width, turned_height] =
      fitted_size(height, width, load.box_width, load.box_height);
  // Example: a stored 400x200 picture and a 100x200 box. Unturned it fits as 100x50, turned as
  // 100x200; the turned one needs 200x100 in the stored layout, so that larger size is decoded.
  if (turned_height > size.first) size = {turned_height, turned_width};
  if (size.first < width || size.second < height)
    gdk_pixbuf_loader_set_size(loader, size.first, size.second);
}

// The still in `fd`, upright and fitted to the box; null when GdkPixbuf cannot read it or
// `deadline` passed first (then `timed_out` is set).
GdkPixbuf* load_still(int fd, const PreviewRequest& request, Clock::time_point deadline,
                      bool& timed_out) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  // on_size_prepared writes to this during the loader calls below, so it has to stay in place
  // until the loader is closed.
  StillLoad load{request.width, request.height};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &load);
  std::vector<guchar> buffer(256 * 1024);
  off_t offset = 0;
  bool read = true;
  for (;;) {
    // Checked before each piece of up to 256 KiB; a single long decoding step is not interrupted.
    if (Clock::now() >= deadline) {
      timed_out = true;
      read = false;
      break;
    }
    // Reading at an explicit offset leaves the descriptor's own position unchanged for the decoder
    // that may follow.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    offset += n;
    // A failed write has closed the loader already.
    if (!gdk_pixbuf_loader_write(loader, buffer.data(), gsize(n), nullptr)) return nullptr;
  }
  // The close stands first so that it also runs after a timeout or a read error; a loader must be
  // closed before its last reference goes.
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !read || load.width <= 0) return nullptr;
  // The loader owns this picture; no reference is taken here.
  GdkPixbuf* stored = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!stored) return nullptr;
  const char* orientation = gdk_pixbuf_get_option(stored, "orientation");
  // Orientations 5 to 8 include a quarter turn, which swaps width and height.
  const bool turned =
      orientation && orientation[0] >= '5' && orientation[0] <= '8' && orientation[1] == '\0';
  g_autoptr(GdkPixbuf) upright = gdk_pixbuf_apply_embedded_orientation(stored);
  if (!upright) return nullptr;
  // The target comes from the stored size, not the decoded one: 400x200 with orientation "6" is
  // fitted as 200x400.
  const auto [width, height] =
      turned ? fitted_size(load.height, load.width, request.width, request.height)
             : fitted_size(load.width, load.height, request.width, request.height);
  // Stealing the pointer passes the reference to the caller; otherwise g_autoptr would release the
  // picture on return.
  if (gdk_pixbuf_get_width(upright) == width && gdk_pixbuf_get_height(upright) == height)
    return static_cast<GdkPixbuf*>(g_steal_pointer(&upright));
  return gdk_pixbuf_scale_simple(upright, width, height, GDK_INTERP_BILINEAR);
}

// --- anything else through FFmpeg's libraries --------------------------------------------------

// The picture FFmpeg's decoders make of the file open as `fd`, upright and fitted to the box: a
// still's only frame, or a video's frame at `request.at`.
GdkPixbuf* load_by_decoder(int fd, const PreviewRequest& request, bool still,
                           Clock::time_point deadline) {
  auto decoded =
      media::decode_picture(fd, still ? 0 : request.at, request.width, request.height, deadline);
  if (!decoded) return nullptr;
  // The pixels move to the heap so that GBytes can own them without a copy; the free function
  // deletes the vector when the last user of the bytes is gone.
  auto* pixels = new std::vector<std::uint8_t>(std::move(decoded->pixels));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      pixels->data(), pixels->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  g_autoptr(GdkPixbuf) stored = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, decoded->width, decoded->height, decoded->width * 4);
  if (decoded->quarter_turns == 0) return static_cast<GdkPixbuf*>(g_steal_pointer(&stored));
  // GdkPixbuf counts its angles counter-clockwise.
  const auto angle = GdkPixbufRotation((360 - 90 * decoded->quarter_turns) % 360);
  return gdk_pixbuf_rotate_simple(stored, angle);
}

// --- answers ----------------------------------------------------------------------------------

bool has_transparency(GdkPixbuf* picture) {
  // The scan below reads the fourth byte of each pixel as alpha, so it needs exactly four
  // channels.
  if (!gdk_pixbuf_get_has_alpha(picture) || gdk_pixbuf_get_n_channels(picture) != 4) return false;
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  // Rows may be padded beyond width * 4 bytes, so they are stepped by the stride: with a stride of
  // 48, the alpha of x=2, y=1 is byte 48 + 8 + 3 = 59.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guint8* pixels = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (pixels[size_t(y) * size_t(stride) + size_t(x) * 4 + 3] != 255) return true;
  return false;
}

std::optional<Preview> encode(GdkPixbuf* picture, bool keep_transparency) {
  // An alpha channel that is opaque throughout does not count, so such a picture becomes a JPEG.
  const bool png = keep_transparency && has_transparency(picture);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved =
      png ? gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr)
          : gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, "quality",
                                      kJpegQuality, nullptr);
  if (!saved) return std::nullopt;
  // The bytes are copied, so GLib's buffer can be freed right after.
  Preview preview{std::string(buffer, size), png ? "image/png" : "image/jpeg"};
  g_free(buffer);
  return preview;
}

}  // namespace

std::optional<PreviewRequest> parse_preview_request(std::string_view preview,
                                                    std::optional<std::string_view> at) {
  // "320x240" splits into "320" and "240"; in "1x2x3" the rest "2x3" is refused by preview_side.
  const auto x = preview.find('x');
  if (x == preview.npos) return std::nullopt;
  const auto width = preview_side(preview.substr(0, x));
  const auto height = preview_side(preview.substr(x + 1));
  if (!width || !height) return std::nullopt;
  PreviewRequest request{*width, *height};
  if (at) {
    // The whole text must be consumed, which refuses "1.5s"; from_chars also reads "inf" and
    // "nan", hence isfinite.
    const auto [end, error] = std::from_chars(at->data(), at->data() + at->size(), request.at);
    if (at->empty() || error != std::errc() || end != at->data() + at->size() ||
        !std::isfinite(request.at) || request.at < 0)
      return std::nullopt;
    request.at = std::max(request.at, 0.0);  // no "-0" on FFmpeg's command line
  }
  return request;
}

std::filesystem::path preview_cache_path(const std::filesystem::path& cache_dir,
                                         std::string_view path, const struct stat& file,
                                         const PreviewRequest& request) {
  const auto modified = std::int64_t(file.st_mtim.tv_sec) * 1'000'000'000 + file.st_mtim.tv_nsec;
  std::string key(path);
  // A path cannot contain NUL, so the path and the numbers after it cannot run together into
  // another file's key.
  key += '\0';
  // Size and modification time are part of the key, so a changed file gets a new name; its old
  // entry is not removed here.
  key += std::to_string(std::int64_t(file.st_size)) + ' ' + std::to_string(modified) + ' ' +
         std::to_string(request.width) + 'x' + std::to_string(request.height) + ' ' +
         seconds_text(request.at);
  std::array<unsigned char, 16> hash;
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  // 16 hash bytes make 32 hex digits, plus the closing NUL that name.data() relies on below.
  std::array<char, 2 * hash.size() + 1> name;
  sodium_bin2hex(name.data(), name.size(), hash.data(), hash.size());
  return cache_dir / name.data();
}

std::optional<Preview> read_cached_preview(const std::filesystem::path& cache_file) {
  auto bytes = platform::read_regular_file(cache_file, kMaxCachedBytes);
  if (!bytes) return std::nullopt;
  // The cache name has no extension, so the leading bytes tell the type; unknown content counts as
  // a miss.
  if (bytes->starts_with("\x89PNG\r\n\x1a\n")) return Preview{std::move(*bytes), "image/png"};
  if (bytes->starts_with("\xff\xd8\xff")) return Preview{std::move(*bytes), "image/jpeg"};
  return std::nullopt;
}

void store_preview(const std::filesystem::path& cache_file, const Preview& preview) {
  // Errors are dropped here and below: a preview that could not be stored is just absent from the
  // cache.
  std::error_code ec;
  std::filesystem::create_directories(cache_file.parent_path(), ec);
  (void)platform::replace_file(cache_file, preview.bytes, 0600);
}

std::optional<Preview> make_preview(int fd, std::string_view path, const PreviewRequest& request,
                                    Clock::time_point deadline) {
  const bool still = media::is_image_file(path);
  bool timed_out = false;
  // `path` only decides the kind of file; the content is read from `fd`.
  g_autoptr(GdkPixbuf) picture = still ? load_still(fd, request, deadline, timed_out) : nullptr;
  // After a timeout the second decoder is not tried, as both work to the same deadline.
  if (!picture && !timed_out) picture = load_by_decoder(fd, request, still, deadline);
  if (!picture) return std::nullopt;
  // Only image files may keep transparency; a video frame becomes a JPEG.
  return encode(picture, still);
}

}  // namespace trevane::shell
