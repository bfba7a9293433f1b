#pragma once
// One owner of a file descriptor: closes it when it goes (or when reset), so no early return
// leaks it.
#include <unistd.h>

#include <utility>

namespace trevane::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative one means none.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor now, if any.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace trevane::platform
