/*
 * Walks /proc to find a process and its descendants, then adds up what they use. Both totals take
 * a new process_tree and visit its processes one by one. tree_memory also gathers page frame
 * numbers in one set for the whole tree, so a page mapped by several of its processes counts once.
 * A /proc file that cannot be opened adds nothing to the sums.
 */
#include "process_figures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace trevane::bench {
namespace {

// The physical pages a process maps now (page frame numbers; readable by root only).
void add_pages(pid_t pid, std::unordered_set<uint64_t>& pages) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return;
  std::ifstream smaps(proc + "/smaps");
  uint64_t from = 0, to = 0;
  std::vector<uint64_t> entries;
  for (std::string line; std::getline(smaps, line);) {
    // The range stays in from and to until the mapping's Rss line, further down, decides whether
    // to read it.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) continue;  // a mapping's header
    long rss = 0;
    if (std::sscanf(line.c_str(), "Rss: %ld kB", &rss) != 1 || rss == 0) continue;
    // Only the mappings with resident pages: address space reserved for JavaScript is vast.
    for (uint64_t page = from / 4096; page < to / 4096;) {
      // Reading in pieces caps the buffer at 65536 entries, 512 KB; a 1 GB mapping (262144 pages)
      // takes at least four reads.
      const uint64_t count = std::min<uint64_t>(to / 4096 - page, 65536);
      entries.resize(count);
      // One 8-byte entry per virtual page: address 0x2000 is page 2, at offset 16.
      const ssize_t got = pread(pagemap, entries.data(), count * 8, page * 8);
      if (got <= 0) break;
      // Bit 63 marks a page present in memory; only then do the low 55 bits hold its frame number.
      for (ssize_t i = 0; i < got / 8; ++i)
        if (entries[i] >> 63 & 1) pages.insert(entries[i] & ((1ull << 55) - 1));
      page += got / 8;
    }
  }
  close(pagemap);
}

// Adds the tree's PSS (and its anonymous part) from each process's summary.
void add_rollup(pid_t pid, double& pss_mb, double* anon_mb) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) pss_mb += std::atol(line.c_str() + 4) / 1024.0;
    if (anon_mb && line.starts_with("Pss_Anon:")) *anon_mb += std::atol(line.c_str() + 9) / 1024.0;
  }
}

}  // namespace

std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  // A child may be listed before its parent, so passes repeat until one adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0 || tree.contains(pid)) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name stands in parentheses and may itself contain spaces or ')', so the fields
      // are counted from the last one.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      if (tree.contains(ppid)) {
        tree.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  return tree;
}

Memory tree_memory(pid_t root) {
  Memory total;
  std::unordered_set<uint64_t> pages;
  for (pid_t pid : process_tree(root)) {
    add_rollup(pid, total.pss_mb, &total.anon_mb);
    add_pages(pid, pages);
  }
  pages.erase(0);  // what an unprivileged reader sees for every page
  total.pages_mb = pages.size() * 4096 / 1048576.0;
  return total;
}

Usage tree_usage(pid_t root) {
  Usage total;
  for (pid_t pid : process_tree(root)) {
    add_rollup(pid, total.pss_mb, nullptr);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Threads:")) total.threads += std::atoi(line.c_str() + 8);
  }
  return total;
}

std::optional<std::string> not_running(testing::Process& p) {
  using namespace std::chrono_literals;
  if (!p.error().empty()) return "cannot start " + p.error();
  if (auto code = p.wait(0ms)) return "ended early (exit status " + std::to_string(*code) + ")";
  return std::nullopt;
}

}  // namespace trevane::bench
