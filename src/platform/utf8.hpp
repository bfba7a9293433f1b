#pragma once
// UTF-8 checks for bytes that come from files and child processes.
#include <string>
#include <string_view>

namespace trevane::platform {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace trevane::platform
