#pragma once
// Acts on a window of the test display the way a desktop would: asks it to close, or drops files
// on it through the X drag-and-drop protocol (as a file manager does).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace trevane::testing {

// Sends the window titled `title` the window manager's close request. False if there is no
// such window.
bool close_window(const std::string& display, const std::string& title);

struct WindowGeometry {
  int width = 0, height = 0;          // as shown
  int min_width = 0, min_height = 0;  // the size hints' minimum
};

// The size of the window titled `title` (zero when there is none).
WindowGeometry window_geometry(const std::string& display, const std::string& title);

// Drags `paths` onto the window titled `title`, moving to each of `stops` (root coordinates) and
// dropping at the last one. Returns what went wrong, or an empty text when the target finished
// the drop.
std::string drop_files(const std::string& display, const std::string& title,
                       const std::vector<std::string>& paths,
                       const std::vector<std::pair<int, int>>& stops);

// Waits for a dialog window (one that belongs to another window), focuses it and types `path`
// followed by Return, as a user picking a file by its path does.
std::string type_into_dialog(const std::string& display, const std::string& path);

// Waits for a dialog window, focuses it and presses the keys named (X keysym names) in turn.
std::string press_in_dialog(const std::string& display, const std::vector<std::string>& keys);

// Moves the pointer to (x, y) of the screen and clicks the left button there.
bool click_at(const std::string& display, int x, int y);

// Moves the pointer to (x, y) and turns the mouse wheel by `clicks` notches: down when positive,
// up when negative.
bool scroll_at(const std::string& display, int x, int y, int clicks);

// Turns the wheel at (x, y) by `clicks` notches `turns` times, one turn every `every`, as one
// steady scroll by a hand; keeps one connection to the display, so that turns are not held up by
// connecting. The longest time between two turns as sent, or none when the display cannot be
// opened.
std::optional<std::chrono::milliseconds> scroll_steadily(const std::string& display, int x, int y,
                                                         int clicks, int turns,
                                                         std::chrono::milliseconds every);

// Types `text` (printable ASCII; "\n" presses Return, "\b" BackSpace, "\t" Tab) into whatever has
// the keyboard focus.
std::string type_text(const std::string& display, const std::string& text);

}  // namespace trevane::testing
