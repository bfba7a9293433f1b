#pragma once

namespace trevane::shell {

// Starts the application and runs its window until it is closed; never returns. A failure
// during start-up ends the process with exit code 101 and the reason on standard error.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace trevane::shell
