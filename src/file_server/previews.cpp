#include "file_server/previews.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_server/still_rows.hpp"
#include "media/frames.hpp"
#include "media/picture_decoder.hpp"

namespace trevane::file_server {
namespace {

using media::fitted_size;

using Clock = std::chrono::steady_clock;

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

// --- stills ----------------------------------------------------------------------------------

// A still, told by its first bytes: its format (GdkPixbuf's name for it), and the size its header
// declares, read before anything is decoded (0×0 for WebP and TIFF, whose readers check it).
struct StillHeader {
  const char* loader;
  std::int64_t width, height;
  bool by_rows = true;  // false: decoded by GdkPixbuf's loader
};

// `count` bytes at `offset`; none when the file ends first.
std::optional<std::string> bytes_at(int fd, off_t offset, size_t count) {
  std::string bytes(count, '\0');
  for (size_t got = 0; got < count;) {
    const ssize_t n = ::pread(fd, bytes.data() + got, count - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += size_t(n);
  }
  return bytes;
}

std::int64_t big_endian(std::string_view bytes, size_t at, size_t count) {
  std::int64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | std::uint8_t(bytes[at + i]);
  return value;
}

std::int64_t little_endian(std::string_view bytes, size_t at, size_t count) {
  std::int64_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | std::uint8_t(bytes[at + i]);
  return value;
}

// A JPEG's size, from its first frame header: the segments before it are skipped by their
// lengths.
std::optional<StillHeader> jpeg_header(int fd) {
  off_t at = 2;
  for (int segments = 0; segments < 65536; ++segments) {
    const auto marker = bytes_at(fd, at, 2);
    if (!marker || (*marker)[0] != '\xff') return std::nullopt;
    const auto code = std::uint8_t((*marker)[1]);
    if (code == 0xff) {  // fill
      at += 1;
      continue;
    }
    at += 2;
    if (code == 0x01 || (code >= 0xd0 && code <= 0xd7)) continue;  // no length
    if (code == 0xd8 || code == 0xd9 || code == 0xda) return std::nullopt;
    const auto segment = bytes_at(fd, at, 7);
    if (!segment) return std::nullopt;
    const auto length = big_endian(*segment, 0, 2);
    if (length < 2) return std::nullopt;
    // Frame headers: SOF0..SOF15 but for DHT, JPG and DAC.
    if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc)
      return StillHeader{"jpeg", big_endian(*segment, 5, 2), big_endian(*segment, 3, 2), false};
    at += off_t(length);
  }
  return std::nullopt;
}

std::optional<StillHeader> still_header(int fd) {
  const auto head = bytes_at(fd, 0, 26);
  if (!head) return std::nullopt;
  if (head->starts_with("\x89PNG\r\n\x1a\n") && head->substr(12, 4) == "IHDR")
    return StillHeader{"png", big_endian(*head, 16, 4), big_endian(*head, 20, 4)};
  if (head->starts_with("\xff\xd8\xff")) return jpeg_header(fd);
  if (head->starts_with("RIFF") && head->substr(8, 4) == "WEBP") return StillHeader{"webp", 0, 0};
  for (const std::string_view tiff : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
    if (head->starts_with(tiff)) return StillHeader{"tiff", 0, 0};
  if (head->starts_with("BM")) {
    // The loader holds everything up to where the pixels start: not past the file's end.
    struct stat file {};
    if (::fstat(fd, &file) != 0 || little_endian(*head, 10, 4) > file.st_size) return std::nullopt;
    // The loader reads as much header as this says: only the sizes the format knows.
    const auto info = little_endian(*head, 14, 4);
    if (info == 12)  // the oldest header: 16-bit sizes
      return StillHeader{"bmp", little_endian(*head, 18, 2), little_endian(*head, 20, 2), false};
    if (info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124)
      return std::nullopt;
    // Signed; a negative height stores the rows top down.
    const auto width = std::int32_t(little_endian(*head, 18, 4));
    const auto height = std::int32_t(little_endian(*head, 22, 4));
    const auto whole = bytes_at(fd, 0, 54);
    return StillHeader{"bmp", std::abs(std::int64_t(width)), std::abs(std::int64_t(height)),
                       whole && bmp_by_rows(*whole)};
  }
  return std::nullopt;
}

bool within(std::int64_t width, std::int64_t height, std::int64_t bound) {
  return width > 0 && height > 0 && width <= bound / height;
}

// A still decoded whole (a compressed or unusual BMP) takes 4 bytes a pixel before it is scaled.
constexpr std::int64_t kMaxWholeStillPixels = 12'000'000;

// The pixels a still may have: reduced as its rows arrive or a JPEG decoded scaled down, or a
// BMP decoded whole.
std::int64_t bound_of(const StillHeader& header) {
  return std::string_view(header.loader) == "bmp" ? kMaxWholeStillPixels : media::kMaxStillPixels;
}

struct StillLoad {
  int box_width, box_height;
  std::int64_t bound;
  int width = 0, height = 0;  // as stored, before any orientation
  bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& load = *static_cast<StillLoad*>(data);
  load.width = width;
  load.height = height;
  if (!within(width, height, load.bound)) {
    load.refused = true;
    return;
  }
  // The orientation is known only once the picture is read: decode it large enough to fill the
  // box either way up.
  auto size = fitted_size(width, height, load.box_width, load.box_height);
  const auto [turned_width, turned_height] =
      fitted_size(height, width, load.box_width, load.box_height);
  if (turned_height > size.first) size = {turned_height, turned_width};
  if (size.first < width || size.second < height)
    gdk_pixbuf_loader_set_size(loader, size.first, size.second);
}

// The JPEG or BMP still in `fd`, read by the one loader its header names, upright and fitted to
// the box; null when that loader cannot read it, it is larger than its bound, or `deadline` passed
// first.
GdkPixbuf* load_by_loader(int fd, const StillHeader& header, const PreviewRequest& request,
                          Clock::time_point deadline) {
  const std::int64_t bound = bound_of(header);
  if (!within(header.width, header.height, bound)) return nullptr;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type(header.loader, nullptr);
  if (!loader) return nullptr;
  StillLoad load{request.width, request.height, bound};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &load);
  // Small steps, so that the time limit holds while the picture decodes.
  std::vector<guchar> buffer(64 * 1024);
  off_t offset = 0;
  bool read = true;
  for (;;) {
    if (Clock::now() >= deadline || load.refused) {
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

// `decoded` as GdkPixbuf holds pictures, upright.
GdkPixbuf* pixbuf_of(std::optional<media::RgbaPicture> decoded) {
  if (!decoded) return nullptr;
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

// Reduced as its rows arrive, or by its loader.
GdkPixbuf* load_still(int fd, const StillHeader& header, const PreviewRequest& request,
                      Clock::time_point deadline) {
  if (!header.by_rows) return load_by_loader(fd, header, request, deadline);
  const std::string_view format = header.loader;
  const int width = request.width, height = request.height;
  if (format == "webp") return pixbuf_of(reduced_webp(fd, width, height, deadline));
  if (format == "tiff") return pixbuf_of(reduced_tiff(fd, width, height, deadline));
  if (!within(header.width, header.height, media::kMaxStillPixels)) return nullptr;
  if (format == "bmp") return pixbuf_of(reduced_bmp(fd, width, height, deadline));
  return pixbuf_of(reduced_png(fd, width, height, deadline));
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
    request.at += 0.0;  // "-0" is 0
  }
  return request;
}

std::optional<Preview> make_preview(int fd, std::string_view path, const PreviewRequest& request,
                                    Clock::time_point deadline) {
  const bool still = media::is_image_file(path);
  g_autoptr(GdkPixbuf) picture = nullptr;
  if (!still)
    picture =
        pixbuf_of(media::decode_picture(fd, request.at, request.width, request.height, deadline));
  else if (const auto header = still_header(fd))
    picture = load_still(fd, *header, request, deadline);
  if (!picture) return std::nullopt;
  return encode(picture, still);
}

}  // namespace trevane::file_server
