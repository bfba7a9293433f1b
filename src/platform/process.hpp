#pragma once
// Child processes, started directly (no shell): the program is found on PATH when its name
// has no "/". Standard input is /dev/null unless given.
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace trevane::platform {

struct ProcessOutput {
  std::optional<int> exit_code;  // none when a signal ended the process
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return exit_code == 0; }
};

// Runs the program to its end, capturing both output streams whole. Fails with the
// operating system's text when the program cannot be started.
Result<ProcessOutput> run_program(const std::string& program,
                                  const std::vector<std::string>& arguments);

// Starts the program with the parent's standard streams and does not wait for it; a
// background thread reaps it when it ends.
Result<void> start_program(const std::string& program, const std::vector<std::string>& arguments);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with its error text ("File too
// large") instead of ending the process by SIGXFSZ. For the process entry only: it changes the
// whole process. Children started here get the default handling back.
void ignore_file_size_signal();

}  // namespace trevane::platform
