#pragma once
// Child processes, started directly (no shell): the program is found on PATH when its name
// has no "/". Standard input is /dev/null unless given.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

struct BoundedRun {
  std::optional<int> exit_code;  // none when a signal ended the process
  bool timed_out = false;        // killed at the deadline

  bool success() const { return exit_code == 0; }
};

// Runs the program with standard input read from `input` (a descriptor, left open here; or
// /dev/null when negative) and standard error discarded, handing its standard output to
// `on_output` piece by piece as it comes. The program gets a process group of its own: when its
// output has not ended and it has not exited by `deadline`, the whole group is killed. Fails
// with the operating system's text when the program cannot be started or watched.
Result<BoundedRun> run_program_until(const std::string& program,
                                     const std::vector<std::string>& arguments, int input,
                                     std::chrono::steady_clock::time_point deadline,
                                     const std::function<void(std::string_view)>& on_output);

// Starts the program with the parent's standard streams and does not wait for it; a
// background thread reaps it when it ends.
Result<void> start_program(const std::string& program, const std::vector<std::string>& arguments);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with its error text ("File too
// large") instead of ending the process by SIGXFSZ. For the process entry only: it changes the
// whole process. Children started here get the default handling back.
void ignore_file_size_signal();

}  // namespace trevane::platform
