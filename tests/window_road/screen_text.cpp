#include "screen_text.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace trevane::testing {
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<ScreenWord> read_screen(const std::filesystem::path& png) {
  // Four passes, as no one filter reads everything: the grey image reads most text, inverted and
  // stretched it reads small muted lines, the bright text alone, inverted, reads white labels on
  // coloured buttons, and only the brightest reads headings beside a large colourful picture,
  // which otherwise leaves tesseract with no text at all.
  // One thread each: tesseract's threads wait on one another, which on a busy machine makes a
  // reading take minutes.
  std::vector<ScreenWord> words;
  int pass = 0;
  for (const char* filter :
       {"-colorspace gray", "-colorspace gray -negate -normalize",
        "-colorspace gray -threshold 60% -negate", "-colorspace gray -threshold 80% -negate"}) {
    ++pass;
    const std::string command =
        "convert '" + png.string() + "' " + filter +
        " png:- 2>/dev/null | OMP_THREAD_LIMIT=1 tesseract stdin - tsv 2>/dev/null";
    std::string tsv;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) tsv.append(buf.data(), n);
    pclose(pipe);

    // Columns: level page block par line word left top width height conf text.
    for (const auto& row : split(tsv, '\n')) {
      auto cells = split(row, '\t');
      if (cells.size() < 12 || cells[0] != "5" || cells[11].empty()) continue;
      ScreenWord word;
      word.text = cells[11];
      word.left = std::atoi(cells[6].c_str());
      word.top = std::atoi(cells[7].c_str());
      word.width = std::atoi(cells[8].c_str());
      word.height = std::atoi(cells[9].c_str());
      word.line = pass * 1000000 + std::atoi(cells[2].c_str()) * 10000 +
                  std::atoi(cells[3].c_str()) * 100 + std::atoi(cells[4].c_str());
      words.push_back(word);
    }
  }
  return words;
}

std::optional<Point> find_phrase(const std::vector<ScreenWord>& words, const std::string& phrase) {
  const auto wanted = split(phrase, ' ');
  if (wanted.empty()) return std::nullopt;
  for (size_t i = 0; i + wanted.size() <= words.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k)
      match = words[i + k].text == wanted[k] && words[i + k].line == words[i].line;
    if (!match) continue;
    const auto& first = words[i];
    const auto& last = words[i + wanted.size() - 1];
    return Point{(first.left + last.left + last.width) / 2, first.top + first.height / 2};
  }
  return std::nullopt;
}

std::string screen_text(const std::vector<ScreenWord>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += words[i].line == words[i - 1].line ? " " : "\n";
    text += words[i].text;
  }
  return text;
}

}  // namespace trevane::testing
