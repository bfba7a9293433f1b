#pragma once
// Runs every command as its own task. A task never waits behind another: when no worker is
// idle a new one starts, and idle workers end after a while.
#include <functional>

namespace trevane::commands {

void spawn_task(std::function<void()> task);

}  // namespace trevane::commands
