#pragma once
// Reads the words on a screenshot (tesseract), so a window test can find a button by its text
// instead of by coordinates that move whenever the layout does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trevane::testing {

// The parts of `text` between `separator`s (a separator at the end starts no empty part).
std::vector<std::string> split(const std::string& text, char separator);

struct ScreenWord {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;
  int line = 0;  // words of one text line share this number
};

// The words tesseract reads on `png`, in reading order (empty when it cannot read the file).
std::vector<ScreenWord> read_screen(const std::filesystem::path& png);

struct Point {
  int x = 0, y = 0;
};

// The centre of the first place where `phrase` (words separated by blanks) stands on one line.
std::optional<Point> find_phrase(const std::vector<ScreenWord>& words, const std::string& phrase);

// All words joined by blanks, one line per text line (for failure messages).
std::string screen_text(const std::vector<ScreenWord>& words);

}  // namespace trevane::testing
