#include "shell/restart.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace trevane::shell {

Result<void> restart_process(const std::string& executable) {
  std::fflush(nullptr);
  // Descriptors of this run (the session bus, the web processes' sockets, the file server) must
  // not leak into the new image.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  execv(executable.c_str(), argv);
  return fail("Failed to restart the application: " + std::generic_category().message(errno));
}

std::string running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("/proc/self/exe") : path.string();
}

}  // namespace trevane::shell
