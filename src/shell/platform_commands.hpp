#pragma once
// The platform's own commands that the page may call ("plugin:<facility>|<command>"), once the
// permission check has let them through.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/page_reply.hpp"
#include "shell/shell.hpp"

namespace trevane::shell {

// The file dialog refuses a chosen path that is not UTF-8 text with this, followed by the path as
// shown to the user (invalid bytes as U+FFFD).
inline constexpr std::string_view kUnusablePathRefusal = "path is not valid UTF-8: ";

// Runs one allowed platform command and answers it through `reply` (main thread).
void run_platform_command(Shell& shell, const std::string& key, nlohmann::json args,
                          PageReply reply);

}  // namespace trevane::shell
