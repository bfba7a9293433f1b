#pragma once
// Reads what the page shows from its accessibility tree, which the window exposes on the
// desktop's session bus: text that a picture beside it cannot garble, with where it stands.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "screen_text.hpp"

namespace trevane::testing {

struct PageElement {
  int left = 0, top = 0, width = 0, height = 0;  // on the screen
  std::string role, name, text;
};

struct PageReading {
  std::vector<PageElement> elements;  // those on screen with a name or text, in tree order
  std::optional<Point> found;         // the centre of the phrase asked for, when it stands there
  std::string error;                  // why the tree could not be read; empty when it was
};

// One reading of the tree of the windows on `desktop`; `phrase` (words as shown) is looked for
// in the elements' texts and names. `scratch` is a folder for the reader's output.
PageReading read_page(const Desktop& desktop, const std::filesystem::path& scratch,
                      const std::string& phrase = "");

// One line per element, "role: name | text" (for failure messages).
std::string page_text(const PageReading& reading);

}  // namespace trevane::testing
