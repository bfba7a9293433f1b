/*
 * Passes the path as a single argument to start_program and returns its result.
 */
#include "platform/opener.hpp"

#include "platform/process.hpp"

namespace trevane::platform {

Result<void> open_in_file_manager(const std::string& program, const std::string& path) {
  return start_program(program, {path});
}

}  // namespace trevane::platform
