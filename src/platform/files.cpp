#include "platform/files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // Sized from the start (one byte more, to see the end): growing a large buffer step by step
  // costs more than the read itself.
  struct stat info {};
  size_t size = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) ? size_t(info.st_size) : 0;
  std::string bytes(size + 1, '\0');
  size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) bytes.resize(std::max<size_t>(2 * bytes.size(), 65536));
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    filled += size_t(n);
  }
  bytes.resize(filled);
  return bytes;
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

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, mode_t mode) {
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_path_beside(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(os_error_text(errno));
  return PendingFile(target, std::move(temporary), fd);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

Result<void> PendingFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  if (!write_all(fd_, bytes)) {
    int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  return {};
}

Result<void> PendingFile::set_mode(mode_t mode) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  if (::fchmod(fd_, mode) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> PendingFile::commit() {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  // fdatasync: the file's size comes along, its other metadata does not matter. Closing can
  // report a deferred write error too.
  if (::fdatasync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0 ||
      ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  temporary_.clear();
  // Make the rename itself durable.
  auto folder = target_.parent_path();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode) {
  auto file = PendingFile::create(target, mode);
  if (!file) return fail(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace trevane::platform
