#include "file_server/still_rows.hpp"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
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
  // come as RGBA, else as RGB.
  AreaSums(std::int64_t source_width, std::int64_t source_height, int width, int height,
           bool in_order, bool alpha)
      : source_width_(std::uint64_t(source_width)),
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
  static void values_of(const std::uint8_t* pixel, std::uint64_t value[4]) {
    const std::uint64_t alpha = kChannels == 4 ? pixel[3] : 1;
    for (int c = 0; c < 3; ++c) value[c] = pixel[c] * alpha;
    value[3] = kChannels == 4 ? alpha : 0;
  }

  // One source row into row_, summed across.
  template <int kChannels>
  void add_across(const std::uint8_t* pixels, std::uint64_t count, std::uint64_t first,
                  std::uint64_t step) {
    std::fill(row_.begin(), row_.end(), 0);
    const std::uint64_t unit = std::uint64_t(width_);  // a source pixel's width
    std::uint64_t value[4];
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
            const std::uint32_t a = pixel[3];
            red += std::uint32_t(pixel[0]) * a;
            green += std::uint32_t(pixel[1]) * a;
            blue += std::uint32_t(pixel[2]) * a;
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

}  // namespace trevane::file_server
