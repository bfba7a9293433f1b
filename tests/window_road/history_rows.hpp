#pragma once
// Finds the History list's rows on a screen reading by their look (a bordered surface box with
// the entry's 96 by 56 thumbnail at its left), so that window tests and benchmarks can tell
// which thumbnails in view show a frame.
#include <optional>
#include <vector>

#include "screen_pixels.hpp"

namespace trevane::testing {

struct ThumbnailBox {
  int left = 0, top = 0, width = 0, height = 0;
  int row_top = 0, row_bottom = 0;  // the row's border lines
};

// The thumbnails of the rows wholly on screen, top to bottom. The rows are looked for in the
// column `probe_x` (in the rows, right of the thumbnails, left of their text); the thumbnails in
// the column `thumb_x`. Both come from history_columns on a screen that shows rows.
std::vector<ThumbnailBox> history_thumbnails(const Pixels& screen, int probe_x, int thumb_x);

struct HistoryColumns {
  int probe_x = 0, thumb_x = 0;
  int pitch = 0;  // from one row's top to the next one's; 0 when only one row is shown
};

// The columns of history_thumbnails, found on the first rows of `screen`; nullopt when no row is
// shown.
std::optional<HistoryColumns> history_columns(const Pixels& screen);

// The colour that fills most of the box (a frame of the entry's clip), or nullopt when the box
// shows no frame: mostly the box's own dark background, an icon or a mixture.
std::optional<uint32_t> frame_colour(const Pixels& screen, const ThumbnailBox& box);

// Whether two colours are alike within `tolerance` in every channel.
bool near_colour(uint32_t a, uint32_t b, int tolerance);

}  // namespace trevane::testing
