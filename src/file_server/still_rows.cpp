#include "file_server/still_rows.hpp"

#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace trevane::file_server {
namespace {

using Clock = std::chrono::steady_clock;

// Sums source pixels into a smaller target by the area each covers. A source column is `width`
// units wide and a target column `source_width` units, so both tile the same span, and as no
// target pixel is smaller than a source one, a source pixel falls on one target column or two;
// rows alike. With alpha, colour is summed weighted by it, so that clear pixels lend no colour.
class AreaSums {
 public:
  // `in_order`: rows come top to bottom, each once and whole, so that only the two target rows
  // they fall on are kept; else sums for the whole target are kept until take(). `alpha`: pixels
  // come as RGBA, else as RGB; `premultiplied`: their colour is already weighted by alpha.
  AreaSums(std::int64_t source_width, std::int64_t source_height, int width, int height,
           bool in_order, bool alpha, bool premultiplied = false)
      : colour_weight_(premultiplied ? 255 : 0),
        source_width_(std::uint64_t(source_width)),
        source_height_(std::uint64_t(source_height)),
        width_(width),
        height_(height),
        slots_(in_order ? 2 : height),
        channels_(alpha ? 4 : 3),
        row_(size_t(width) * 4),
        sums_(size_t(slots_) * size_t(width) * 4),
        picture_{width, height, std::vector<std::uint8_t>(size_t(width) * size_t(height) * 4)} {}

  int channels() const { return channels_; }

  // Adds `count` pixels (8 bits a channel) of source row `y`, at columns `first`, `first + step`,
  // and so on.
  void add(std::uint64_t y, const std::uint8_t* pixels, std::uint64_t count, std::uint64_t first,
           std::uint64_t step) {
    if (y >= source_height_ || count == 0 || first + (count - 1) * step >= source_width_) return;
    if (channels_ == 4)
      add_across<4>(pixels, count, first, step);
    else
      add_across<3>(pixels, count, first, step);
    const std::uint64_t unit = std::uint64_t(height_);  // a source row's height
    const std::uint64_t top = y * unit, bottom = top + unit;
    const std::uint64_t target = top / source_height_;
    const std::uint64_t target_bottom = (target + 1) * source_height_;
    const std::uint64_t upper = std::min(bottom, target_bottom) - top;
    spread(target, upper);
    if (upper < unit) spread(target + 1, unit - upper);
    if (slots_ == 2 && bottom >= target_bottom) finish(target);
  }

  // The target, once every source pixel has been added.
  media::RgbaPicture take() {
    if (slots_ != 2)
      for (int y = 0; y < height_; ++y) finish(std::uint64_t(y));
    return std::move(picture_);
  }

 private:
  // A pixel's values as summed: colour weighted by alpha where there is alpha.
  template <int kChannels>
  void values_of(const std::uint8_t* pixel, std::uint64_t value[4]) const {
    const std::uint64_t weight = kChannels == 4 ? (colour_weight_ ? colour_weight_ : pixel[3]) : 1;
    for (int c = 0; c < 3; ++c) value[c] = pixel[c] * weight;
    value[3] = kChannels == 4 ? pixel[3] : 0;
  }

  // One source row into row_, summed across.
  template <int kChannels>
  void add_across(const std::uint8_t* pixels, std::uint64_t count, std::uint64_t first,
                  std::uint64_t step) {
    std::fill(row_.begin(), row_.end(), 0);
    const std::uint64_t unit = std::uint64_t(width_);  // a source pixel's width
    std::uint64_t value[4];
    const std::uint32_t fixed_weight = colour_weight_;
    if (first == 0 && step == 1) {
      // A whole row: each target column takes the pixels wholly within it, then its share of the
      // one across its right edge, whose rest goes to the next.
      std::uint64_t x = 0, carry[4] = {};
      for (std::uint64_t column = 0; column < unit; ++column) {
        const std::uint64_t edge = (column + 1) * source_width_;
        const std::uint64_t end = edge / unit;
        // Kept in registers: this loop takes most of the time.
        std::uint64_t red = 0, green = 0, blue = 0, alpha = 0;
        for (; x < end; ++x) {
          const std::uint8_t* pixel = pixels + x * kChannels;
          if constexpr (kChannels == 4) {
            const std::uint32_t a = pixel[3], weight = fixed_weight ? fixed_weight : a;
            red += std::uint32_t(pixel[0]) * weight;
            green += std::uint32_t(pixel[1]) * weight;
            blue += std::uint32_t(pixel[2]) * weight;
            alpha += a;
          } else {
            red += pixel[0];
            green += pixel[1];
            blue += pixel[2];
          }
        }
        const std::uint64_t inside[4] = {red, green, blue, alpha};
        std::uint64_t* sum = &row_[column * 4];
        for (int c = 0; c < 4; ++c) {
          sum[c] = inside[c] * unit + carry[c];
          carry[c] = 0;
        }
        if (x < source_width_ && x * unit < edge) {
          values_of<kChannels>(pixels + x * kChannels, value);
          const std::uint64_t left = edge - x * unit;
          for (int c = 0; c < 4; ++c) {
            sum[c] += value[c] * left;
            carry[c] = value[c] * (unit - left);
          }
          ++x;
        }
      }
      return;
    }
    // A pass of an interlaced picture: every `step`th pixel.
    std::uint64_t at = first * unit;
    std::uint64_t column = at / source_width_;
    std::uint64_t edge = (column + 1) * source_width_;
    for (std::uint64_t i = 0; i < count; ++i, at += step * unit) {
      values_of<kChannels>(pixels + i * kChannels, value);
      while (at >= edge) {
        ++column;
        edge += source_width_;
      }
      std::uint64_t* sum = &row_[column * 4];
      const std::uint64_t left = std::min(edge - at, unit);
      for (int c = 0; c < 4; ++c) sum[c] += value[c] * left;
      if (left < unit)
        for (int c = 0; c < 4; ++c) sum[c + 4] += value[c] * (unit - left);
    }
  }

  std::uint64_t* slot(std::uint64_t y) {
    return &sums_[size_t(y % std::uint64_t(slots_)) * size_t(width_) * 4];
  }

  void spread(std::uint64_t y, std::uint64_t weight) {
    std::uint64_t* sums = slot(y);
    for (size_t i = 0; i < row_.size(); ++i) sums[i] += row_[i] * weight;
  }

  void finish(std::uint64_t y) {
    std::uint64_t* sums = slot(y);
    const std::uint64_t whole = source_width_ * source_height_;  // one target pixel's weight
    std::uint8_t* out = picture_.pixels.data() + size_t(y) * size_t(width_) * 4;
    for (int x = 0; x < width_; ++x, sums += 4, out += 4) {
      // Without alpha the colour's weights add up to the whole; with it, to the alpha's sum.
      const std::uint64_t weight = channels_ == 4 ? sums[3] : whole;
      for (int c = 0; c < 3; ++c)
        out[c] = weight == 0 ? 0 : std::uint8_t((sums[c] + weight / 2) / weight);
      out[3] = channels_ == 4 ? std::uint8_t((sums[3] + whole / 2) / whole) : 255;
      std::fill_n(sums, 4, 0);
    }
  }

  std::uint32_t colour_weight_;  // of premultiplied colour; 0: weighted by alpha here
  std::uint64_t source_width_, source_height_;
  int width_, height_;
  int slots_;                        // target rows kept
  int channels_;                     // of the source pixels
  std::vector<std::uint64_t> row_;   // the source row being added, summed across: width × 4
  std::vector<std::uint64_t> sums_;  // slots × width × 4
  media::RgbaPicture picture_;
};

// --- PNG through libpng's progressive reader --------------------------------------------------

struct PngRead {
  int box_width, box_height;
  Clock::time_point deadline;
  png_uint_32 width = 0;
  bool interlaced = false;
  std::uint64_t rows_left = 0;  // rows of all passes still to come
  std::optional<AreaSums> sums = {};
};

// libpng reports errors by a long jump to feed(): nothing on the way may need unwinding.
[[noreturn]] void on_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_info(png_structp png, png_infop info) {
  auto& read = *static_cast<PngRead*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width == 0 || height == 0 || width > media::kMaxStillPixels / height)
    png_error(png, "larger than the bound");
  // Every layout as 8-bit RGB, or RGBA where it has alpha: palettes, grey and low depths
  // expanded, tRNS as alpha, 16 bits scaled down.
  const bool alpha =
      (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != (alpha ? 4 : 3) || png_get_bit_depth(png, info) != 8)
    png_error(png, "not RGB or RGBA");
  const auto [target_width, target_height] =
      media::fitted_size(int(width), int(height), read.box_width, read.box_height);
  read.width = width;
  read.interlaced = interlace != PNG_INTERLACE_NONE;
  if (read.interlaced) {
    if (std::int64_t(target_width) * target_height > kMaxInterlacedPreviewPixels)
      png_error(png, "interlaced preview larger than its bound");
    // Passes without columns are skipped.
    for (int pass = 0; pass < 7; ++pass)
      if (PNG_PASS_COLS(width, pass) > 0) read.rows_left += PNG_PASS_ROWS(height, pass);
  } else {
    read.rows_left = height;
  }
  read.sums.emplace(width, height, target_width, target_height, !read.interlaced, alpha);
}

void on_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  auto& read = *static_cast<PngRead*>(png_get_progressive_ptr(png));
  if (!row || !read.sums || read.rows_left == 0) return;
  // A small file may inflate to many rows in one read.
  if (Clock::now() >= read.deadline) png_error(png, "past the deadline");
  if (read.interlaced)
    // Each pass a sparse grid over the whole picture: its pixels go where they stand.
    read.sums->add(PNG_ROW_FROM_PASS_ROW(number, pass), row, PNG_PASS_COLS(read.width, pass),
                   PNG_PASS_START_COL(pass), std::uint64_t(1) << PNG_PASS_COL_SHIFT(pass));
  else
    read.sums->add(number, row, read.width, 0, 1);
  --read.rows_left;
}

// False when libpng found the data wrong, or the picture refused.
bool feed(png_structp png, png_infop info, png_bytep data, size_t size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_process_data(png, info, data, size);
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

std::optional<media::RgbaPicture> reduced_png(int fd, int box_width, int box_height,
                                              Clock::time_point deadline) {
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!reader.png) return std::nullopt;
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return std::nullopt;
  // What a preview has no use for is skipped unread: unknown chunks (an animation's frames
  // among them), text, colour profiles, EXIF, suggested palettes.
  static const png_byte kIgnored[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt\0eXIf";
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kIgnored, 6);
  PngRead read{box_width, box_height, deadline};
  // A damaged picture shows as such; checking its deflate sums costs a tenth of the time.
  png_set_option(reader.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_set_progressive_read_fn(reader.png, &read, on_info, on_row, nullptr);
  std::vector<png_byte> buffer(64 * 1024);
  off_t offset = 0;
  while (!read.sums || read.rows_left > 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    offset += n;
    if (!feed(reader.png, reader.info, buffer.data(), size_t(n))) return std::nullopt;
  }
  return read.sums->take();
}

namespace {

// Fills `size` bytes at `offset`; false when the file ends first or cannot be read.
bool read_at(int fd, void* into, size_t size, off_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::pread(fd, bytes + got, size - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

std::uint32_t little_endian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

bool within(std::int64_t width, std::int64_t height, std::int64_t bound) {
  return width > 0 && height > 0 && width <= bound / height;
}

// --- WebP through libwebp's incremental decoder ----------------------------------------------

struct FreeWebp {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

// The features in the file's first bytes: more are read while libwebp asks for them, up to 1 MiB
// (colour profiles and metadata may come first).
std::optional<WebPBitstreamFeatures> webp_features(int fd) {
  std::vector<std::uint8_t> head;
  for (size_t size = 64 * 1024; size <= 1024 * 1024; size *= 2) {
    head.resize(size);
    ssize_t n;
    do n = ::pread(fd, head.data(), size, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(head.data(), size_t(n), &features);
    if (status == VP8_STATUS_OK) return features;
    if (status != VP8_STATUS_NOT_ENOUGH_DATA || size_t(n) < size) return std::nullopt;
  }
  return std::nullopt;
}

// --- TIFF through libtiff, over the descriptor ------------------------------------------------

struct TiffSource {
  int fd;
  std::uint64_t size;
  std::uint64_t offset = 0;
};

tmsize_t tiff_read(thandle_t handle, void* into, tmsize_t size) {
  auto& source = *static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  ssize_t n;
  do n = ::pread(source.fd, into, size_t(size), off_t(source.offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  source.offset += std::uint64_t(n);
  return n;
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<TiffSource*>(handle);
  std::uint64_t to = offset;
  if (whence == SEEK_CUR) to += source.offset;
  if (whence == SEEK_END) to += source.size;
  if (to > std::uint64_t(std::numeric_limits<off_t>::max())) return toff_t(-1);
  return source.offset = to;
}

int tiff_close(thandle_t) {
  return 0;
}

toff_t tiff_size(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->size;
}

int tiff_map(thandle_t, void**, toff_t*) {
  return 0;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

// Handled, so that nothing reaches libtiff's process-wide handlers (stderr).
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffFile {
  TIFF* tiff = nullptr;
  ~TiffFile() {
    if (tiff) TIFFClose(tiff);
  }
};

struct TiffRows {
  TIFFRGBAImage image{};
  bool begun = false;
  ~TiffRows() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// --- BMP --------------------------------------------------------------------------------------

constexpr std::uint32_t kBmpRgb = 0, kBmpBitfields = 3;

// A channel by its mask, scaled to 8 bits.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Mask(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    max = m >> shift;
  }
  std::uint8_t of(std::uint32_t value, std::uint8_t otherwise) const {
    if (max == 0) return otherwise;
    return std::uint8_t((std::uint64_t((value & mask) >> shift) * 255 + max / 2) / max);
  }
};

}  // namespace

std::optional<media::RgbaPicture> reduced_webp(int fd, int box_width, int box_height,
                                               Clock::time_point deadline) {
  const auto features = webp_features(fd);
  if (!features || features->has_animation) return std::nullopt;
  const std::int64_t width = features->width, height = features->height;
  if (!within(width, height, media::kMaxStillPixels)) return std::nullopt;
  // libwebp holds a lossless picture whole (4 bytes a pixel), and a lossy one's alpha (1 byte).
  const std::int64_t held = features->format == 2 ? 4 : features->has_alpha ? 1 : 0;
  if (held > 0 && !within(width, height, kMaxHeldStillBytes / held)) return std::nullopt;
  const auto [target_width, target_height] =
      media::fitted_size(int(width), int(height), box_width, box_height);
  media::RgbaPicture picture{
      target_width, target_height,
      std::vector<std::uint8_t>(size_t(target_width) * size_t(target_height) * 4)};

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  if (target_width != width || target_height != height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = target_width;
    config.options.scaled_height = target_height;
  }
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.pixels.data();
  config.output.u.RGBA.stride = target_width * 4;
  config.output.u.RGBA.size = picture.pixels.size();
  const std::unique_ptr<WebPIDecoder, FreeWebp> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (off_t offset = 0;;) {
    if (Clock::now() >= deadline) return std::nullopt;
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    offset += n;
    const VP8StatusCode status = WebPIAppend(decoder.get(), buffer.data(), size_t(n));
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_SUSPENDED) return std::nullopt;
  }
  return picture;
}

std::optional<media::RgbaPicture> reduced_tiff(int fd, int box_width, int box_height,
                                               Clock::time_point deadline) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::nullopt;
  TiffSource source{fd, std::uint64_t(file.st_size)};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxHeldStillBytes);
  TiffFile tiff;
  // "m": no mapping; the first directory alone is read.
  tiff.tiff = TIFFClientOpenExt("still", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                tiff_close, tiff_size, tiff_map, tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff.tiff) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.tiff, TIFFTAG_IMAGELENGTH, &height) ||
      !within(width, height, media::kMaxStillPixels))
    return std::nullopt;
  // Strips of contiguous samples are read a row at a time, whatever their size (FFmpeg writes a
  // whole picture as one), and each row converted by libtiff's own routine for its layout.
  // Subsampled YCbCr comes in blocks of rows, and tiles or separate planes as wholes: those are
  // converted a strip (or a row of tiles) at a time, and that band is held as RGBA.
  std::uint16_t planes = PLANARCONFIG_CONTIG, photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.tiff, TIFFTAG_PLANARCONFIG, &planes);
  TIFFGetFieldDefaulted(tiff.tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool by_row = !TIFFIsTiled(tiff.tiff) && planes == PLANARCONFIG_CONTIG &&
                      (photometric != PHOTOMETRIC_YCBCR || compression == COMPRESSION_JPEG);
  std::uint32_t band = 1;
  if (TIFFIsTiled(tiff.tiff)) {
    if (!TIFFGetField(tiff.tiff, TIFFTAG_TILELENGTH, &band)) return std::nullopt;
  } else if (!by_row) {
    TIFFGetFieldDefaulted(tiff.tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::min(band, height);
  if (band == 0 || std::uint64_t(width) * band * 4 > kMaxBandBytes) return std::nullopt;
  char message[1024];
  TiffRows rows;
  if (!TIFFRGBAImageOK(tiff.tiff, message) ||
      !TIFFRGBAImageBegin(&rows.image, tiff.tiff, 1, message))
    return std::nullopt;
  rows.begun = true;
  // Rows as stored, top first: no orientation is applied.
  rows.image.req_orientation = rows.image.orientation;
  std::vector<std::uint8_t> scanline;
  if (by_row) {
    if (!rows.image.isContig || !rows.image.put.contig) return std::nullopt;
    const std::uint64_t size = TIFFScanlineSize64(tiff.tiff);
    if (size == 0 || size > std::uint64_t(kMaxBandBytes)) return std::nullopt;
    scanline.resize(size_t(size));
  }
  const auto [target_width, target_height] =
      media::fitted_size(int(width), int(height), box_width, box_height);
  // libtiff hands colour already weighted by alpha, in bytes R, G, B, A on this machine.
  static_assert(std::endian::native == std::endian::little);
  AreaSums sums(width, height, target_width, target_height, true, true, true);
  std::vector<std::uint32_t> raster(size_t(width) * band);
  for (std::uint32_t row = 0; row < height; row += band) {
    if (Clock::now() >= deadline) return std::nullopt;
    const std::uint32_t count = std::min(band, height - row);
    if (by_row) {
      if (TIFFReadScanline(tiff.tiff, scanline.data(), row, 0) < 0) return std::nullopt;
      rows.image.put.contig(&rows.image, raster.data(), 0, row, width, 1, 0, 0, scanline.data());
    } else {
      rows.image.row_offset = int(row);
      rows.image.col_offset = 0;
      if (!TIFFRGBAImageGet(&rows.image, raster.data(), width, count)) return std::nullopt;
    }
    for (std::uint32_t y = 0; y < count; ++y)
      sums.add(row + y, reinterpret_cast<const std::uint8_t*>(raster.data() + size_t(y) * width),
               width, 0, 1);
  }
  return sums.take();
}

bool bmp_by_rows(std::string_view head) {
  if (head.size() < 54 || !head.starts_with("BM")) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  const auto info = little_endian(bytes + 14, 4);
  const auto bits = little_endian(bytes + 28, 2), compression = little_endian(bytes + 30, 4);
  if (info != 40 && info != 52 && info != 56 && info != 108 && info != 124) return false;
  if (compression == kBmpBitfields) return bits == 32;
  return compression == kBmpRgb &&
         (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32);
}

std::optional<media::RgbaPicture> reduced_bmp(int fd, int box_width, int box_height,
                                              Clock::time_point deadline) {
  std::uint8_t head[70] = {};
  if (!read_at(fd, head, 54, 0) ||
      !bmp_by_rows(std::string_view(reinterpret_cast<const char*>(head), 54)))
    return std::nullopt;
  const auto info = little_endian(head + 14, 4);
  const std::uint64_t data = little_endian(head + 10, 4);
  const std::int64_t width = std::int32_t(little_endian(head + 18, 4));
  const std::int64_t stored_height = std::int32_t(little_endian(head + 22, 4));
  const bool top_down = stored_height < 0;
  const std::int64_t height = std::abs(stored_height);
  const int bits = int(little_endian(head + 28, 2));
  const bool bitfields = little_endian(head + 30, 4) == kBmpBitfields;
  if (!within(width, height, media::kMaxStillPixels)) return std::nullopt;
  // The masks follow a 40-byte header, or are its own fields; only larger ones have alpha's.
  if (bitfields && !read_at(fd, head + 54, info >= 56 ? 16 : 12, 54)) return std::nullopt;
  const Mask red(bitfields ? little_endian(head + 54, 4) : 0xff0000),
      green(bitfields ? little_endian(head + 58, 4) : 0xff00),
      blue(bitfields ? little_endian(head + 62, 4) : 0xff),
      alpha(bitfields && info >= 56 ? little_endian(head + 66, 4) : 0);
  const bool has_alpha = alpha.max != 0;
  std::vector<std::uint8_t> palette(256 * 4, 0);  // B, G, R, unused; beyond its colours black
  if (bits <= 8) {
    std::uint32_t colours = little_endian(head + 46, 4);
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if (!read_at(fd, palette.data(), colours * 4, 14 + info)) return std::nullopt;
  }
  const std::uint64_t row_bytes = (std::uint64_t(width) * std::uint64_t(bits) + 31) / 32 * 4;
  if (std::uint64_t(width) * 4 > std::uint64_t(kMaxBandBytes)) return std::nullopt;
  struct stat file {};
  if (::fstat(fd, &file) != 0 ||
      data + row_bytes * std::uint64_t(height) > std::uint64_t(file.st_size))
    return std::nullopt;

  const auto [target_width, target_height] =
      media::fitted_size(int(width), int(height), box_width, box_height);
  const int channels = has_alpha ? 4 : 3;
  AreaSums sums(width, height, target_width, target_height, true, has_alpha);
  // Rows are read many at a time, top first: those stored bottom up from the end backwards.
  const std::int64_t rows_per_read =
      std::max<std::int64_t>(1, 256 * 1024 / std::int64_t(row_bytes));
  std::vector<std::uint8_t> stored(size_t(rows_per_read * std::int64_t(row_bytes)));
  std::vector<std::uint8_t> row(size_t(width) * size_t(channels));
  for (std::int64_t top = 0; top < height; top += rows_per_read) {
    if (Clock::now() >= deadline) return std::nullopt;
    const std::int64_t count = std::min(rows_per_read, height - top);
    const std::int64_t first_stored = top_down ? top : height - top - count;
    if (!read_at(fd, stored.data(), size_t(count) * row_bytes,
                 off_t(data + std::uint64_t(first_stored) * row_bytes)))
      return std::nullopt;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint8_t* in =
          stored.data() + size_t(top_down ? i : count - 1 - i) * size_t(row_bytes);
      std::uint8_t* out = row.data();
      for (std::int64_t x = 0; x < width; ++x, out += channels) {
        if (bits <= 8) {
          const int shift = 8 - bits - int(x * bits % 8);
          const int index = (in[x * bits / 8] >> shift) & ((1 << bits) - 1);
          const std::uint8_t* colour = &palette[size_t(index) * 4];
          out[0] = colour[2], out[1] = colour[1], out[2] = colour[0];
        } else if (bits == 24) {
          const std::uint8_t* pixel = in + x * 3;
          out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
        } else {
          const std::uint32_t pixel = little_endian(in + x * 4, 4);
          out[0] = red.of(pixel, 0), out[1] = green.of(pixel, 0), out[2] = blue.of(pixel, 0);
          if (has_alpha) out[3] = alpha.of(pixel, 255);
        }
      }
      sums.add(std::uint64_t(top + i), row.data(), std::uint64_t(width), 0, 1);
    }
  }
  return sums.take();
}

}  // namespace trevane::file_server
