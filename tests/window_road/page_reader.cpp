// Prints what the windows on this display's session bus show, from their accessibility tree:
// one line per element on screen that has a name or text,
//   left <TAB> top <TAB> width <TAB> height <TAB> role <TAB> name <TAB> text
// (screen coordinates; tabs and line breaks inside the texts become blanks). With `--find
// PHRASE`, the first line is the box of the first place where PHRASE stands in an element's text
// or name, "found <TAB> left <TAB> top <TAB> width <TAB> height", or "none". Run by the window
// tests with the desktop's environment, so that each reading has a connection of its own.
#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
};

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// Where `phrase` starts in `text` as whole words; npos when it does not stand there.
size_t word_match(const std::string& text, const std::string& phrase) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    const bool starts = at == 0 || !word_char(text[at - 1]) || !word_char(phrase.front());
    const bool ends = end == text.size() || !word_char(text[end]) || !word_char(phrase.back());
    if (starts && ends) return at;
  }
  return std::string::npos;
}

// Characters (what AT-SPI counts offsets in) before byte `at` of UTF-8 `text`.
int characters_before(const std::string& text, size_t at) {
  return static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(at)));
}

struct Reader {
  int screen_width = 0, screen_height = 0;
  std::string phrase;
  std::optional<Box> found;
  std::string lines;

  void visit(AtspiAccessible* node, int depth) {
    if (depth > 80) return;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    Box box;
    bool has_box = false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        box = {r->x, r->y, r->width, r->height};
        has_box = true;
        g_free(r);
      }
      g_object_unref(component);
    }
    // Elements scrolled out of view, and all below them, are not on the screen.
    const bool on_screen = has_box && box.width > 0 && box.height > 0 && box.left < screen_width &&
                           box.top < screen_height && box.left + box.width > 0 &&
                           box.top + box.height > 0;
    if (has_box && box.width > 0 && box.height > 0 && !on_screen) return;
    if (showing && on_screen) report(node, box);
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        visit(child, depth + 1);
        g_object_unref(child);
      }
  }

  void report(AtspiAccessible* node, const Box& box) {
    const std::string name = take(atspi_accessible_get_name(node, nullptr));
    std::string text;
    AtspiText* text_iface = atspi_accessible_get_text_iface(node);
    if (text_iface) text = take(atspi_text_get_text(text_iface, 0, -1, nullptr));
    if (!name.empty() || !text.empty()) {
      const std::string role = take(atspi_accessible_get_role_name(node, nullptr));
      lines += std::to_string(box.left) + '\t' + std::to_string(box.top) + '\t' +
               std::to_string(box.width) + '\t' + std::to_string(box.height) + '\t' + role + '\t' +
               name + '\t' + text + '\n';
      if (!phrase.empty() && !found) {
        // Within a text, the phrase's own box: a label can be much wider than its words.
        if (const size_t at = word_match(text, phrase); at != std::string::npos && text_iface) {
          const int start = characters_before(text, at);
          const int end = characters_before(text, at + phrase.size());
          if (AtspiRect* r = atspi_text_get_range_extents(text_iface, start, end,
                                                          ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            if (r->width > 0 && r->height > 0) found = Box{r->x, r->y, r->width, r->height};
            g_free(r);
          }
          if (!found) found = box;
        } else if (word_match(name, phrase) != std::string::npos) {
          found = box;
        }
      }
    }
    if (text_iface) g_object_unref(text_iface);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Reader reader;
  if (argc == 3 && std::string(argv[1]) == "--find") reader.phrase = argv[2];
  if (atspi_init() > 1) return std::fprintf(stderr, "no accessibility bus\n"), 2;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::fprintf(stderr, "no desktop\n"), 2;
  // The display's size bounds what is on screen (the desktop's own box is only a guess).
  if (Display* x = XOpenDisplay(nullptr)) {
    reader.screen_width = DisplayWidth(x, DefaultScreen(x));
    reader.screen_height = DisplayHeight(x, DefaultScreen(x));
    XCloseDisplay(x);
  }
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i)
    if (AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
      reader.visit(app, 0);
      g_object_unref(app);
    }
  if (!reader.phrase.empty()) {
    if (reader.found)
      std::printf("found\t%d\t%d\t%d\t%d\n", reader.found->left, reader.found->top,
                  reader.found->width, reader.found->height);
    else
      std::printf("none\n");
  }
  std::fputs(reader.lines.c_str(), stdout);
  g_object_unref(desktop);
  return 0;
}
