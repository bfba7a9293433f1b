#pragma once
// Restarting the application in place (after an update has replaced the executable).
#include <string>

#include "platform/result.hpp"

namespace trevane::shell {

// Replaces the process image with `executable`, started without arguments. Returns only when
// that fails.
Result<void> restart_process(const std::string& executable);

// The running executable's path, resolved once at start-up: after an update replaces the file,
// /proc/self/exe names the old, deleted one.
std::string running_executable();

}  // namespace trevane::shell
