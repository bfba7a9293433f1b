#pragma once
// Files dragged onto the window reach the page as "trevane://drag-drop" events with their paths
// and the position in physical pixels. A file whose path is not UTF-8 text is left out of
// "paths" and listed under "unusable" as shown to the user (invalid bytes as U+FFFD); that
// member is there only when it lists something. WebKit keeps handling the drag for the page's
// own drag-and-drop events (which carry no files).
#include "shell/shell.hpp"

namespace trevane::shell {

void watch_file_drops(Shell& shell);

}  // namespace trevane::shell
