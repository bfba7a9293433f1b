#pragma once
// Child processes started directly (no shell), standard input closed, output captured.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace trevane::standin {

// The children that are running, so that a shutdown can stop them.
class ChildRegistry {
 public:
  void add(pid_t pid);
  void remove(pid_t pid);
  void terminate_all();

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when ended by a signal
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (looked up on PATH when it has no "/") to completion.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  ChildRegistry* registry = nullptr);

// Starts argv[0] and leaves it running; it is reaped in the background, which then calls
// `on_exit` (when given) with its exit code (-1 when a signal ended it).
Result<void> start_detached(const std::vector<std::string>& argv,
                            std::function<void(int exit_code)> on_exit = {});

}  // namespace trevane::standin
