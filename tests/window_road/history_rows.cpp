/*
 * Locates bordered rows and their thumbnails by comparing pixels with a few known colours.
 * history_columns scans for a line that looks like a row's left part, derives two columns from it
 * and confirms them through history_thumbnails. That function walks down those columns and returns
 * boxes, whose insides frame_colour then averages.
 */
#include "history_rows.hpp"

#include <algorithm>
#include <cstdlib>

namespace trevane::testing {
namespace {

// The page's dark colours: the rows' border, their surface and its hover shade.
constexpr uint32_t kBorder = 0x2a2a3e, kSurface = 0x141420, kSurfaceHover = 0x1c1c2e;

bool is_border(uint32_t c) {
  return near_colour(c, kBorder, 3);
}
bool is_surface(uint32_t c) {
  return near_colour(c, kSurface, 3) || near_colour(c, kSurfaceHover, 3);
}

int channel(uint32_t c, int shift) {
  return static_cast<int>((c >> shift) & 0xff);
}

}  // namespace

bool near_colour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
  return true;
}

std::vector<ThumbnailBox> history_thumbnails(const Pixels& screen, int probe_x, int thumb_x) {
  std::vector<ThumbnailBox> boxes;
  if (probe_x < 0 || probe_x >= screen.width || thumb_x < 0 || thumb_x >= screen.width)
    return boxes;
  for (int y = 0; y + 1 < screen.height; ++y) {
    if (!is_border(screen.at(probe_x, y)) || !is_surface(screen.at(probe_x, y + 1))) continue;
    int end = y + 1;
    while (end < screen.height && is_surface(screen.at(probe_x, end))) ++end;
    // Skips a row cut off by the bottom of the screen and a stretch too low for a row: from y =
    // 100, end must be at least 140.
    if (end >= screen.height || !is_border(screen.at(probe_x, end)) || end - y < 40) continue;
    // A row from its top border at y to its bottom border at end: the thumbnail is what is not
    // the row's surface in the thumbnail's column.
    int top = y + 1;
    while (top < end && is_surface(screen.at(thumb_x, top))) ++top;
    int bottom = end - 1;
    while (bottom > top && is_surface(screen.at(thumb_x, bottom))) --bottom;
    // The sides are measured on the middle line: top 107 and bottom 162 give mid 134 and a height
    // of 56.
    const int mid = (top + bottom) / 2;
    int left = thumb_x, right = thumb_x;
    while (left > 0 && !is_surface(screen.at(left - 1, mid))) --left;
    while (right + 1 < screen.width && !is_surface(screen.at(right + 1, mid))) ++right;
    // A column of nothing but surface leaves top at end and bottom below it, so no box is added.
    if (bottom > top) boxes.push_back({left, top, right - left + 1, bottom - top + 1, y, end});
    // The loop's ++y then lands on the bottom border, which may also be the next row's top.
    y = end - 1;
  }
  return boxes;
}

std::optional<HistoryColumns> history_columns(const Pixels& screen) {
  // A line through a thumbnail reads: the page, the row's border, a little surface, the
  // thumbnail (about 96 px of something else), surface again.
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 1; x + 1 < screen.width; ++x) {
      // Takes only the first pixel of a border run.
      if (!is_border(screen.at(x, y)) || is_border(screen.at(x - 1, y))) continue;
      int inner = x + 1;
      while (inner < screen.width && is_surface(screen.at(inner, y))) ++inner;
      if (inner - x - 1 < 6 || inner - x - 1 > 24) continue;
      int thumb_end = inner;
      while (thumb_end < screen.width && !is_surface(screen.at(thumb_end, y))) ++thumb_end;
      const int width = thumb_end - inner;
      if (width < 80 || width > 112 || thumb_end >= screen.width) continue;
      // With the border at x = 80, inner at 93 and thumb_end at 189, width is 96, probe_x 195 and
      // thumb_x 141.
      HistoryColumns columns{thumb_end + 6, inner + width / 2, 0};
      const auto rows = history_thumbnails(screen, columns.probe_x, columns.thumb_x);
      // A line that matched by chance yields no rows, and the search goes on.
      if (rows.empty()) continue;
      if (rows.size() > 1) columns.pitch = rows[1].row_top - rows[0].row_top;
      return columns;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> frame_colour(const Pixels& screen, const ThumbnailBox& box) {
  long count = 0, saturated = 0, r = 0, g = 0, b = 0;
  for (int y = box.top + 4; y < box.top + box.height - 4; ++y)
    for (int x = box.left + 4; x < box.left + box.width - 4; ++x) {
      const uint32_t c = screen.at(x, y);
      ++count;
      const int red = channel(c, 16), green = channel(c, 8), blue = channel(c, 0);
      // Greyish pixels, whose channels lie close together, count towards the total but not the
      // average.
      if (std::max({red, green, blue}) - std::min({red, green, blue}) < 60) continue;
      ++saturated;
      r += red;
      g += green;
      b += blue;
    }
  // At least 60% must be saturated, which also keeps the divisions below from zero: a 96 by 56 box
  // samples 88 by 48 = 4224 pixels and needs 2535.
  if (count == 0 || saturated * 10 < count * 6) return std::nullopt;
  return static_cast<uint32_t>((r / saturated) << 16 | (g / saturated) << 8 | (b / saturated));
}

}  // namespace trevane::testing
