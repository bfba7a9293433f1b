#pragma once
// Shows a folder in the desktop's file manager.
#include <string>

#include "platform/result.hpp"

namespace trevane::platform {

// Starts the opener ("xdg-open" unless replaced) with `path` as its only argument and does
// not wait for it. Fails with the operating system's text when it cannot be started.
Result<void> open_in_file_manager(const std::string& path);

// Replaces the opener program, for tests and the command-line runner.
void set_file_manager_opener(std::string program);

}  // namespace trevane::platform
