#include "platform/opener.hpp"

#include <mutex>

#include "platform/process.hpp"

namespace trevane::platform {
namespace {

std::mutex opener_mutex;
std::string& opener_program() {
  static std::string program = "xdg-open";
  return program;
}

}  // namespace

void set_file_manager_opener(std::string program) {
  std::lock_guard lock(opener_mutex);
  opener_program() = std::move(program);
}

Result<void> open_in_file_manager(const std::string& path) {
  std::string program;
  {
    std::lock_guard lock(opener_mutex);
    program = opener_program();
  }
  return start_program(program, {path});
}

}  // namespace trevane::platform
