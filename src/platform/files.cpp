#include "platform/files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/os_error.hpp"

namespace trevane::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome (a deferred write error can surface here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, size_t(n));
  }
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& target) {
  unsigned char random[8];
  if (sodium_init() < 0) {
    // Falls back to the clock; O_EXCL still keeps two writers apart.
    auto now = static_cast<unsigned long long>(::getpid()) ^
               static_cast<unsigned long long>(time(nullptr));
    for (size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(now >> (i * 8));
  } else {
    randombytes_buf(random, sizeof random);
  }
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  // Built piece by piece: "." + std::string&& trips a false warning of GCC 12 at -O3.
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(hex).append(".part");
  return target.parent_path() / name;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode) {
  std::filesystem::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temporary = temporary_path_beside(target);
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error));
  }
  // Make the rename itself durable.
  auto folder = target.parent_path();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace trevane::platform
