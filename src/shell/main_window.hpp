#pragma once
// The one window, labelled "main": a web view showing the packaged page.
#include "shell/shell.hpp"

namespace trevane::shell {

// Creates the window and starts loading the page; the window appears once the page's first load
// has committed. A web view that cannot be used before that ends the process (exit code 101).
// The view draws without the compositor unless TREVANE_GPU_COMPOSITING=1 is in the environment.
void open_main_window(Shell& shell);

}  // namespace trevane::shell
