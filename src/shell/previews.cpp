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
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace trevane::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Past any clip's end, and still a time FFmpeg can read.
constexpr double kLatestTime = 1e9;
// A cached preview is at most a few megabytes; anything larger is not one of ours.
constexpr std::uint64_t kMaxCachedBytes = 256ull << 20;
constexpr const char* kJpegQuality = "85";

std::optional<int> preview_side(std::string_view text) {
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
  if (turned_height > size.first) size = {turned_height, turned_width};
  if (size.first < width || size.second < height)
    gdk_pixbuf_loader_set_size(loader, size.first, size.second);
}

// The still in `fd`, upright and fitted to the box; null when GdkPixbuf cannot read it or
// `deadline` passed first (then `timed_out` is set).
GdkPixbuf* load_still(int fd, const PreviewRequest& request, Clock::time_point deadline,
                      bool& timed_out) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  StillLoad load{request.width, request.height};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &load);
  std::vector<guchar> buffer(256 * 1024);
  off_t offset = 0;
  bool read = true;
  for (;;) {
    if (Clock::now() >= deadline) {
      timed_out = true;
      read = false;
      break;
    }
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
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !read || load.width <= 0) return nullptr;
  GdkPixbuf* stored = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!stored) return nullptr;
  const char* orientation = gdk_pixbuf_get_option(stored, "orientation");
  const bool turned =
      orientation && orientation[0] >= '5' && orientation[0] <= '8' && orientation[1] == '\0';
  g_autoptr(GdkPixbuf) upright = gdk_pixbuf_apply_embedded_orientation(stored);
  if (!upright) return nullptr;
  const auto [width, height] =
      turned ? fitted_size(load.height, load.width, request.width, request.height)
             : fitted_size(load.width, load.height, request.width, request.height);
  if (gdk_pixbuf_get_width(upright) == width && gdk_pixbuf_get_height(upright) == height)
    return static_cast<GdkPixbuf*>(g_steal_pointer(&upright));
  return gdk_pixbuf_scale_simple(upright, width, height, GDK_INTERP_BILINEAR);
}

// --- frames through FFmpeg ----------------------------------------------------------------------

// Reads FFmpeg's stream of PAM pictures (RGBA, 8 bits), keeping only the last whole one. A
// picture larger than the box or in another layout breaks the stream.
class LastFrame {
 public:
  LastFrame(int max_width, int max_height) : max_width_(max_width), max_height_(max_height) {}

  void feed(std::string_view bytes) {
    if (broken_) return;
    pending_.append(bytes);
    while (!broken_) {
      if (size_ == 0 && !read_header()) return;
      if (pending_.size() < size_) return;
      last_ = std::make_unique<std::string>(pending_, header_, size_ - header_);
      last_width_ = width_;
      last_height_ = height_;
      pending_.erase(0, size_);
      size_ = 0;
    }
  }

  bool broken() const { return broken_; }

  // The last picture (taken), or null.
  GdkPixbuf* take() {
    if (!last_ || broken_) return nullptr;
    auto* pixels = last_.release();
    GBytes* bytes = g_bytes_new_with_free_func(
        pixels->data(), pixels->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); }, pixels);
    GdkPixbuf* picture = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, last_width_,
                                                   last_height_, last_width_ * 4);
    g_bytes_unref(bytes);
    return picture;
  }

 private:
  // True once a whole header is in and describes a picture we asked for.
  bool read_header() {
    constexpr std::string_view end = "ENDHDR\n";
    const auto at = pending_.find(end);
    if (at == std::string::npos) {
      broken_ = pending_.size() > 512;
      return false;
    }
    std::string_view header(pending_.data(), at);
    int depth = 0, maxval = 0;
    width_ = height_ = 0;
    bool magic = false;
    while (!header.empty()) {
      const auto newline = std::min(header.find('\n'), header.size());
      const std::string_view line = header.substr(0, newline);
      header.remove_prefix(std::min(newline + 1, header.size()));
      if (line == "P7") {
        magic = true;
        continue;
      }
      const auto space = line.find(' ');
      const auto key = line.substr(0, space);
      const auto value = space == line.npos ? std::string_view{} : line.substr(space + 1);
      int number = 0;
      std::from_chars(value.data(), value.data() + value.size(), number);
      if (key == "WIDTH") width_ = number;
      if (key == "HEIGHT") height_ = number;
      if (key == "DEPTH") depth = number;
      if (key == "MAXVAL") maxval = number;
    }
    if (!magic || depth != 4 || maxval != 255 || width_ < 1 || height_ < 1 || width_ > max_width_ ||
        height_ > max_height_) {
      broken_ = true;
      return false;
    }
    header_ = at + end.size();
    size_ = header_ + size_t(width_) * size_t(height_) * 4;
    return true;
  }

  int max_width_, max_height_;
  std::string pending_;
  bool broken_ = false;
  size_t header_ = 0, size_ = 0;  // of the picture being read; 0 before its header
  int width_ = 0, height_ = 0;
  std::unique_ptr<std::string> last_;
  int last_width_ = 0, last_height_ = 0;
};

std::string seconds_text(double at) {
  return media::time_text(std::min(at, kLatestTime), 6);
}

// The picture FFmpeg makes of the file open as `fd`, fitted to the box: a still's only frame,
// or a video's frame at `request.at`. Past the end there is no frame at that time; then the last
// one is taken from the last seconds, or, should the video stream end earlier than the file,
// from the whole.
GdkPixbuf* load_by_ffmpeg(int fd, const PreviewRequest& request, bool still,
                          const std::string& ffmpeg, Clock::time_point deadline) {
  // Area averaging: a fair picture when shrinking a lot, and much cheaper than the default.
  const std::string fit = "scale=w='min(" + std::to_string(request.width) + ",iw)':h='min(" +
                          std::to_string(request.height) +
                          ",ih)':force_original_aspect_ratio=decrease:flags=area";
  std::vector<std::vector<std::string>> starts = {{}};
  if (!still && request.at > 0) starts = {{"-ss", seconds_text(request.at)}, {"-sseof", "-3"}, {}};
  for (size_t pass = 0; pass < starts.size(); ++pass) {
    // One decoder thread: as fast for a single frame, and a third less memory than one per core.
    std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error",
                                          "-nostdin",     "-threads",  "1"};
    arguments.insert(arguments.end(), starts[pass].begin(), starts[pass].end());
    // The file is read again through its descriptor, which is FFmpeg's standard input.
    arguments.insert(arguments.end(),
                     {"-i", "/dev/stdin", "-an", "-sn", "-dn", "-vf", fit, "-pix_fmt", "rgba"});
    if (pass == 0) arguments.insert(arguments.end(), {"-frames:v", "1"});
    arguments.insert(arguments.end(), {"-f", "image2pipe", "-c:v", "pam", "pipe:1"});
    LastFrame frames(request.width, request.height);
    auto run = platform::run_program_until(
        ffmpeg, arguments, fd, deadline, [&frames](std::string_view bytes) { frames.feed(bytes); });
    if (!run || !run->success() || frames.broken()) return nullptr;
    if (GdkPixbuf* picture = frames.take()) return picture;
  }
  return nullptr;
}

// --- answers ----------------------------------------------------------------------------------

bool has_transparency(GdkPixbuf* picture) {
  if (!gdk_pixbuf_get_has_alpha(picture) || gdk_pixbuf_get_n_channels(picture) != 4) return false;
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guint8* pixels = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (pixels[size_t(y) * size_t(stride) + size_t(x) * 4 + 3] != 255) return true;
  return false;
}

std::optional<Preview> encode(GdkPixbuf* picture, bool keep_transparency) {
  const bool png = keep_transparency && has_transparency(picture);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved =
      png ? gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr)
          : gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, "quality",
                                      kJpegQuality, nullptr);
  if (!saved) return std::nullopt;
  Preview preview{std::string(buffer, size), png ? "image/png" : "image/jpeg"};
  g_free(buffer);
  return preview;
}

}  // namespace

std::optional<PreviewRequest> parse_preview_request(std::string_view preview,
                                                    std::optional<std::string_view> at) {
  const auto x = preview.find('x');
  if (x == preview.npos) return std::nullopt;
  const auto width = preview_side(preview.substr(0, x));
  const auto height = preview_side(preview.substr(x + 1));
  if (!width || !height) return std::nullopt;
  PreviewRequest request{*width, *height};
  if (at) {
    const auto [end, error] = std::from_chars(at->data(), at->data() + at->size(), request.at);
    if (at->empty() || error != std::errc() || end != at->data() + at->size() ||
        !std::isfinite(request.at) || request.at < 0)
      return std::nullopt;
    request.at = std::max(request.at, 0.0);  // no "-0" on FFmpeg's command line
  }
  return request;
}

std::pair<int, int> fitted_size(int width, int height, int box_width, int box_height) {
  const double scale =
      std::min({1.0, double(box_width) / double(width), double(box_height) / double(height)});
  return {std::max(1, int(std::lround(width * scale))),
          std::max(1, int(std::lround(height * scale)))};
}

std::filesystem::path preview_cache_path(const std::filesystem::path& cache_dir,
                                         std::string_view path, const struct stat& file,
                                         const PreviewRequest& request) {
  const auto modified = std::int64_t(file.st_mtim.tv_sec) * 1'000'000'000 + file.st_mtim.tv_nsec;
  std::string key(path);
  key += '\0';
  key += std::to_string(std::int64_t(file.st_size)) + ' ' + std::to_string(modified) + ' ' +
         std::to_string(request.width) + 'x' + std::to_string(request.height) + ' ' +
         seconds_text(request.at);
  std::array<unsigned char, 16> hash;
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  std::array<char, 2 * hash.size() + 1> name;
  sodium_bin2hex(name.data(), name.size(), hash.data(), hash.size());
  return cache_dir / name.data();
}

std::optional<Preview> read_cached_preview(const std::filesystem::path& cache_file) {
  auto bytes = platform::read_regular_file(cache_file, kMaxCachedBytes);
  if (!bytes) return std::nullopt;
  if (bytes->starts_with("\x89PNG\r\n\x1a\n")) return Preview{std::move(*bytes), "image/png"};
  if (bytes->starts_with("\xff\xd8\xff")) return Preview{std::move(*bytes), "image/jpeg"};
  return std::nullopt;
}

void store_preview(const std::filesystem::path& cache_file, const Preview& preview) {
  std::error_code ec;
  std::filesystem::create_directories(cache_file.parent_path(), ec);
  (void)platform::replace_file(cache_file, preview.bytes, 0600);
}

std::optional<Preview> make_preview(int fd, std::string_view path, const PreviewRequest& request,
                                    const std::string& ffmpeg, Clock::time_point deadline) {
  const bool still = media::is_image_file(path);
  bool timed_out = false;
  g_autoptr(GdkPixbuf) picture = still ? load_still(fd, request, deadline, timed_out) : nullptr;
  if (!picture && !timed_out) picture = load_by_ffmpeg(fd, request, still, ffmpeg, deadline);
  if (!picture) return std::nullopt;
  return encode(picture, still);
}

}  // namespace trevane::shell
