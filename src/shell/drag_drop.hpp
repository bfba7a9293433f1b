#pragma once
// Files dragged onto the window reach the page as "trevane://drag-drop" events with their paths
// and the position in physical pixels. WebKit keeps handling the drag for the page's own
// drag-and-drop events (which carry no files).
#include "shell/shell.hpp"

namespace trevane::shell {

void watch_file_drops(Shell& shell);

}  // namespace trevane::shell
