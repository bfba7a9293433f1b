#include "call_faults.hpp"

#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> no_replace_error{0};
std::atomic<int> lock_error{0};

}  // namespace

// Defined in the program, these take the place of the C library's functions for every call
// made from code linked into it.
extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) noexcept {
  if ((flags & RENAME_NOREPLACE) != 0 && no_replace_error != 0) {
    errno = no_replace_error;
    return -1;
  }
  return int(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" int flock(int fd, int operation) noexcept {
  if (lock_error != 0) {
    errno = lock_error;
    return -1;
  }
  return int(::syscall(SYS_flock, fd, operation));
}

namespace trevane::testing {

NoReplaceRefused::NoReplaceRefused(int error) {
  no_replace_error = error;
}
NoReplaceRefused::~NoReplaceRefused() {
  no_replace_error = 0;
}

LockFails::LockFails(int error) {
  lock_error = error;
}
LockFails::~LockFails() {
  lock_error = 0;
}

}  // namespace trevane::testing
