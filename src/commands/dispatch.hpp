#pragma once
// The page's command calls: the table of the 22 commands and the dispatcher.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace trevane::commands {

// Answers one call exactly once: ok with the result as compact JSON text, or not ok with
// the plain error text. Called on a worker thread.
using Reply = std::function<void(bool ok, std::string payload)>;

// Matches `name` against the table. On a match the command runs as its own task (arguments
// read there) and true is returned at once; otherwise false and `reply` is not called.
bool dispatch_command(std::shared_ptr<const AppState> state, std::string_view name,
                      nlohmann::json args, Reply reply);

// "Command {} not found": the rejection of a name that matched nothing.
std::string not_found_message(std::string_view name);

}  // namespace trevane::commands
