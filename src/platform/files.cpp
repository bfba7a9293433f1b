#include "platform/files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace trevane::platform {
namespace {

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

// Reads from `fd` to its end, `size` bytes expected; more than `limit` bytes fail with EFBIG.
Result<std::string> read_to_end(int fd, size_t size, std::uint64_t limit) {
  // Sized from the start (one byte more, to see the end): growing a large buffer step by step
  // costs more than the read itself.
  std::string bytes(std::min<std::uint64_t>(size, limit) + 1, '\0');
  size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (filled > limit) return fail(os_error_text(EFBIG));
      bytes.resize(std::min<std::uint64_t>(std::max<size_t>(2 * bytes.size(), 65536), limit + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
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

constexpr std::string_view kNotRegular = "not a regular file";

// ".NAME.<16 hex digits>.part", as temporary_path_beside() names them for `target_name`.
bool is_pending_name(std::string_view name, std::string_view target_name) {
  constexpr size_t kHex = 16;
  if (name.size() != 1 + target_name.size() + 1 + kHex + 5 || !name.starts_with('.') ||
      name.substr(1, target_name.size()) != target_name || !name.ends_with(".part") ||
      name[1 + target_name.size()] != '.')
    return false;
  auto hex = name.substr(2 + target_name.size(), kHex);
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<bool> rename_if_absent(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // NFS, many FUSE filesystems and Ceph refuse the flag; a new link never replaces a name
  // either, and works there.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(os_error_text(errno));
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  ::unlink(from.c_str());  // the file is in place already; a name left over is only clutter
  return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  size_t size = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) ? size_t(info.st_size) : 0;
  return read_to_end(fd.get(), size, std::numeric_limits<std::uint64_t>::max() - 1);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Looked at before opening: opening a device can do something, and opening a FIFO waits.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
  // O_NONBLOCK: should the entry be swapped for a FIFO meanwhile, the open does not wait.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
  if (std::uint64_t(info.st_size) > max_bytes) return fail(os_error_text(EFBIG));
  return read_to_end(fd.get(), size_t(info.st_size), max_bytes);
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

void remove_stale_pending_files(const std::filesystem::path& target) {
  auto folder = target.parent_path();
  std::string target_name = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!is_pending_name(it->path().filename().string(), target_name)) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    struct stat named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A writer holds its lock until the file has its final name; a dead one holds none.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::lstat(it->path().c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
      ::unlink(it->path().c_str());
  }
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, mode_t mode) {
  remove_stale_pending_files(target);
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_path_beside(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // Locked for as long as it is written, so that another save never takes it for stale;
    // unlocked, it could be swept away mid-write, so a file that cannot be locked is no good.
    int locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd, LOCK_EX);
    if (locked != 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(os_error_text(error));
    }
    // A save that found it in the moment before the lock has removed it: take another name.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {
      ::close(std::exchange(fd, -1));
      errno = EEXIST;
    }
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
  auto placed = put_in_place(true);
  if (!placed) return fail(std::move(placed.error()));
  return {};
}

Result<bool> PendingFile::commit_if_absent() {
  return put_in_place(false);
}

Result<bool> PendingFile::put_in_place(bool replace) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  // fdatasync: the file's size comes along, its other metadata does not matter. The file stays
  // open (and locked) until it has the target's name.
  if (::fdatasync(fd_) != 0) {
    int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  Result<bool> placed = true;
  if (replace) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) placed = fail(os_error_text(errno));
  } else {
    placed = rename_if_absent(temporary_, target_);
  }
  if (!placed || !*placed) {
    discard();
    return placed;
  }
  temporary_.clear();
  ::close(std::exchange(fd_, -1));
  // Make the rename itself durable.
  auto folder = target_.parent_path();
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode) {
  auto file = PendingFile::create(target, mode);
  if (!file) return fail(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace trevane::platform
