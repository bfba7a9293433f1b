#pragma once
// The files the page may read: those the user picked in the file dialog or dropped on the window
// during this run. Grows only; shared by the main thread and the command workers.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace trevane::shell {

class FileScope {
 public:
  // Adds one picked or dropped path (an absolute path; anything else is ignored).
  void allow(std::string_view path);
  // True when `path` names a file that was added (compared after resolving "..", "." and links).
  bool allows(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace trevane::shell
