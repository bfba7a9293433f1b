#pragma once
// What a running application costs, read from /proc over its whole process tree (the web
// processes it starts included), for the window benchmarks.
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "desktop.hpp"

namespace trevane::bench {

// `root` and every process descended from it now.
std::set<pid_t> process_tree(pid_t root);

struct Memory {
  double pss_mb = 0;    // proportional set size: shared pages split among their users
  double anon_mb = 0;   // of which anonymous (heap, JS, buffers)
  double pages_mb = 0;  // each physical page of the tree once, as if nothing else shared them
};

// The tree's memory, each physical page counted too (slow: it reads every page's entry).
Memory tree_memory(pid_t root);

struct Usage {
  double pss_mb = 0;
  int threads = 0;
};

// The tree's PSS and threads, summed (quick enough to sample a few times a second).
Usage tree_usage(pid_t root);

// Why `p` is not running: it could not be started, or it has ended; nullopt while it runs.
std::optional<std::string> not_running(testing::Process& p);

}  // namespace trevane::bench
