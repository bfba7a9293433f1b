#pragma once
// The operating system's description of an error number, as users see it in messages:
// "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace trevane::platform {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace trevane::platform
