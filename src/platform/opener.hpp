#pragma once
// Shows a folder in the desktop's file manager.
#include <string>

#include "platform/result.hpp"

namespace trevane::platform {

// Starts `program` (the desktop's opener, "xdg-open") with `path` as its only argument and does
// not wait for it. Fails with the operating system's text when it cannot be started.
Result<void> open_in_file_manager(const std::string& program, const std::string& path);

}  // namespace trevane::platform
