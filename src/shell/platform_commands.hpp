#pragma once
// The platform's own commands that the page may call ("plugin:<facility>|<command>"), once the
// permission check has let them through.
#include <nlohmann/json.hpp>
#include <string>

#include "shell/page_reply.hpp"
#include "shell/shell.hpp"

namespace trevane::shell {

// Runs one allowed platform command and answers it through `reply` (main thread).
void run_platform_command(Shell& shell, const std::string& key, nlohmann::json args,
                          PageReply reply);

}  // namespace trevane::shell
