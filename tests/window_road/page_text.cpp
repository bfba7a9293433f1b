/*
 * Runs the page reader as a separate process and turns its tab-separated output into a
 * PageReading. read_page passes the phrase on, waits for the process to end and only then parses
 * its file, so a failed run gives an error and no elements. page_text flattens a reading, error
 * first, for messages.
 */
#include "page_text.hpp"

#include "screen_text.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trevane::testing {
namespace {

using namespace std::chrono_literals;

}  // namespace

PageReading read_page(const Desktop& desktop, const std::filesystem::path& scratch,
                      const std::string& phrase) {
  PageReading reading;
  const auto out = scratch / "page-reading.tsv";
  std::error_code ec;
  // Removes an earlier reading's output, since each call uses the same file name in scratch.
  std::filesystem::remove(out, ec);
  std::vector<std::string> argv{TREVANE_PAGE_READER};
  if (!phrase.empty()) argv.insert(argv.end(), {"--find", phrase});
  Process reader(argv, desktop.env(scratch), out);
  if (!reader.error().empty()) return reading.error = reader.error(), reading;
  // A tree walk is many small bus calls; a busy machine makes it slow, never endless.
  const auto code = reader.wait(wait_scaled(60s));
  // An empty code, from a wait that ran out, also differs from 0 and so lands here.
  if (code != 0) {
    std::ifstream said(out);
    std::stringstream text;
    text << said.rdbuf();
    reading.error = (code ? "the page reader ended with " + std::to_string(*code)
                          : std::string("the page reader did not finish")) +
                    ": " + text.str();
    return reading;
  }
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto cells = split(line, '\t');
    if (cells.size() == 5 && cells[0] == "found") {
      const int left = std::atoi(cells[1].c_str()), top = std::atoi(cells[2].c_str());
      // The box becomes its centre: left 100, top 200, width 50, height 20 give (125, 210).
      reading.found =
          Point{left + std::atoi(cells[3].c_str()) / 2, top + std::atoi(cells[4].c_str()) / 2};
      continue;
    }
    // Also drops the one-cell "none" line.
    if (cells.size() < 6) continue;
    // split yields no part for an empty text at the line's end, so six cells are padded to seven.
    cells.resize(7);
    reading.elements.push_back({std::atoi(cells[0].c_str()), std::atoi(cells[1].c_str()),
                                std::atoi(cells[2].c_str()), std::atoi(cells[3].c_str()), cells[4],
                                cells[5], cells[6]});
  }
  return reading;
}

std::string page_text(const PageReading& reading) {
  std::string text = reading.error;
  for (const auto& element : reading.elements)
    text += (text.empty() ? "" : "\n") + element.role + ": " + element.name +
            (element.text.empty() ? "" : " | " + element.text);
  return text;
}

}  // namespace trevane::testing
