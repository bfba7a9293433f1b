#include "file_server/preview_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "media/frames.hpp"

namespace trevane::file_server {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// A cached preview is at most a few megabytes; anything larger is not one of ours.
constexpr std::uint64_t kMaxCachedBytes = 256ull << 20;
// Past any clip's end: later times name the same frame, and share its picture.
constexpr double kLatestTime = 1e9;
constexpr const char* kSourceName = "source";
// A file being written is renamed into place within moments; one older than this was left by a
// writer that died.
constexpr std::time_t kAbandonedSeconds = 60;

std::string hex(const unsigned char* bytes, size_t size) {
  std::array<char, 2 * 32 + 1> text{};
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  return text.data();
}

std::string hex_hash(std::string_view text, size_t bytes) {
  std::array<unsigned char, 32> hash{};
  crypto_generichash(hash.data(), bytes, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  return hex(hash.data(), bytes);
}

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// What tells this version of a file from any other that takes its place.
std::string version_of(const struct stat& file) {
  return hex_hash(std::to_string(file.st_dev) + ' ' + std::to_string(file.st_ino) + ' ' +
                      std::to_string(std::int64_t(file.st_size)) + ' ' +
                      std::to_string(nanoseconds(file.st_mtim)) + ' ' +
                      std::to_string(nanoseconds(file.st_ctim)),
                  8);
}

bool is_hex(std::string_view text, size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The names the cache makes: a folder (or, in an older layout, a picture) "{hash of the path}"
// in its folder; in each folder "source", pictures "{version}-{request}" and, while they are
// written, ".{name}.{random}.part".
bool is_folder_name(std::string_view name) {
  return is_hex(name, 32);
}

bool is_picture_name(std::string_view name) {
  return name.size() == 33 && name[16] == '-' && is_hex(name.substr(0, 16), 16) &&
         is_hex(name.substr(17), 16);
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".part") || name.size() < 23) return false;
  const std::string_view target = name.substr(1, name.size() - 23);
  return is_hex(name.substr(name.size() - 21, 16), 16) && name[name.size() - 22] == '.' &&
         (target == kSourceName || is_picture_name(target));
}

std::string_view version_part(std::string_view name) {
  return name.substr(0, 16);
}

// The folder `name` in the folder `at`, never through a link.
UniqueFd open_folder(int at, const char* name) {
  return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::uint64_t on_disk(const struct stat& file) {
  return std::uint64_t(file.st_blocks) * 512;
}

// The names in the folder `fd`, but "." and "..".
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  // A description of its own, so that readers in other threads do not share its position.
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return names;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The file `name` in the folder `at` when it is a regular one, not a link.
std::optional<struct stat> regular_file(int at, const char* name) {
  struct stat file {};
  if (::fstatat(at, name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode))
    return std::nullopt;
  return file;
}

// The bytes of the regular file `name` in the folder `at`, up to `max_bytes`; with
// `touch`, it then counts as just modified.
std::optional<std::string> read_file_in(int at, const char* name, std::uint64_t max_bytes,
                                        bool touch = false) {
  // Not blocking: a FIFO put there is not waited on.
  UniqueFd file(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      std::uint64_t(info.st_size) > max_bytes)
    return std::nullopt;
  std::string bytes(size_t(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(file.get(), bytes.data() + done, bytes.size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += size_t(got);
  }
  if (touch) ::futimens(file.get(), nullptr);
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(size_t(written));
  }
  return true;
}

// Writes `bytes` to a new file in the folder `at` and renames it to `name`, so that a reader
// sees the old file or the whole new one. Not flushed to disk: after a crash a picture may be
// cut short, which find() tells. Returns what the file takes on disk; none on failure, leaving
// no new file.
std::optional<std::uint64_t> write_file_in(int at, const std::string& name,
                                           std::string_view bytes) {
  std::array<unsigned char, 8> random{};
  randombytes_buf(random.data(), random.size());
  const std::string temporary = '.' + name + '.' + hex(random.data(), random.size()) + ".part";
  UniqueFd file(
      ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::nullopt;
  struct stat written {};
  if (write_all(file.get(), bytes) && ::fstat(file.get(), &written) == 0 &&
      ::renameat(at, temporary.c_str(), at, name.c_str()) == 0)
    return on_disk(written);
  ::unlinkat(at, temporary.c_str(), 0);
  return std::nullopt;
}

// Removes the folder `name` in `at`, opened as `folder`, with the files of the cache's names in
// it; anything else keeps it. Answers whether it is gone.
bool remove_folder(int at, const std::string& name, int folder) {
  for (const auto& inside : names_in(folder))
    if ((inside == kSourceName || is_picture_name(inside) || is_temporary_name(inside)) &&
        regular_file(folder, inside.c_str()))
      ::unlinkat(folder, inside.c_str(), 0);
  return ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0;
}

// The folder and picture names of an entry from entry(); none for any other path.
std::optional<std::pair<std::string, std::string>> entry_names(const fs::path& dir,
                                                               const fs::path& entry) {
  const fs::path folder = entry.parent_path();
  std::pair<std::string, std::string> names{folder.filename(), entry.filename()};
  if (folder.parent_path() != dir || !is_folder_name(names.first) || !is_picture_name(names.second))
    return std::nullopt;
  return names;
}

bool is_whole_picture(std::string_view bytes) {
  return (bytes.starts_with("\x89PNG\r\n\x1a\n") && bytes.ends_with("IEND\xae\x42\x60\x82")) ||
         (bytes.starts_with("\xff\xd8\xff") && bytes.ends_with("\xff\xd9"));
}

}  // namespace

PreviewCache::PreviewCache(fs::path dir, std::uint64_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {}

int PreviewCache::folder(bool make) const {
  std::lock_guard lock(mutex_);
  if (folder_.get() >= 0 || unusable_) return folder_.get();
  UniqueFd fd = open_folder(AT_FDCWD, dir_.c_str());
  if (fd.get() < 0 && errno == ENOENT && make) {
    std::error_code ec;
    // Links in the path above are the user's choice (a cache moved to another disk).
    if (dir_.has_parent_path()) fs::create_directories(dir_.parent_path(), ec);
    ::mkdir(dir_.c_str(), 0700);
    fd = open_folder(AT_FDCWD, dir_.c_str());
  }
  if (fd.get() < 0) {
    // A link, or not a folder: never used. Otherwise it may yet be made.
    unusable_ = errno == ELOOP || errno == ENOTDIR;
    return -1;
  }
  // Whoever else may write in it could put anything there.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & S_IWOTH) != 0 ||
      ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid())) {
    unusable_ = true;
    return -1;
  }
  folder_ = std::move(fd);
  return folder_.get();
}

fs::path PreviewCache::entry(std::string_view path, const struct stat& file,
                             const PreviewRequest& request) const {
  // "-0" and "0", or two times past any end, ask for the same frame.
  const double at = std::min(request.at, kLatestTime) + 0.0;
  const std::string asked = std::to_string(request.width) + 'x' + std::to_string(request.height) +
                            ' ' + media::time_text(at, 6);
  return dir_ / hex_hash(path, 16) / (version_of(file) + '-' + hex_hash(asked, 8));
}

std::optional<Preview> PreviewCache::find(const fs::path& entry) const {
  const auto names = entry_names(dir_, entry);
  if (!names) return std::nullopt;
  const int top = folder(false);
  if (top < 0) return std::nullopt;
  const UniqueFd in = open_folder(top, names->first.c_str());
  if (in.get() < 0) return std::nullopt;
  // Its modification time tells how recently it was used.
  auto bytes = read_file_in(in.get(), names->second.c_str(), kMaxCachedBytes, true);
  if (!bytes || !is_whole_picture(*bytes)) return std::nullopt;
  const char* type = bytes->starts_with("\x89PNG") ? "image/png" : "image/jpeg";
  return Preview{std::move(*bytes), type};
}

void PreviewCache::store(const fs::path& entry, std::string_view path, const Preview& preview) {
  const auto names = entry_names(dir_, entry);
  if (!names) return;
  const auto& [folder_name, picture] = *names;
  const int top = folder(true);
  if (top < 0) return;
  std::uint64_t added = 0, removed = 0;
  const bool made = ::mkdirat(top, folder_name.c_str(), 0700) == 0;
  const UniqueFd in = open_folder(top, folder_name.c_str());
  if (in.get() < 0) return;  // not a folder of ours: left alone
  if (made) {
    struct stat info {};
    if (::fstat(in.get(), &info) == 0) added += on_disk(info);
  }
  struct stat existing {};
  if (::fstatat(in.get(), kSourceName, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return;
    const auto source = write_file_in(in.get(), kSourceName, path);
    if (!source) return;
    added += *source;
  } else if (!S_ISREG(existing.st_mode)) {
    return;
  }
  if (::fstatat(in.get(), picture.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) return;
    removed += on_disk(existing);
  }
  const auto written = write_file_in(in.get(), picture, preview.bytes);
  if (!written) return;
  added += *written;
  for (const auto& other : names_in(in.get())) {
    if (!is_picture_name(other) || version_part(other) == version_part(picture)) continue;
    const auto file = regular_file(in.get(), other.c_str());
    if (file && ::unlinkat(in.get(), other.c_str(), 0) == 0) removed += on_disk(*file);
  }
  bool over = false, due = false;
  {
    std::lock_guard lock(mutex_);
    bytes_ = bytes_ + added - std::min(removed, bytes_ + added);
    stored_ += added;
    over = !trimming_ && bytes_ > max_bytes_;
    due = !trimming_ && stored_ > max_bytes_ / 16;
  }
  // Counting alone is cheaper: the files' sources are left unread.
  if (over || due) trim(over);
}

std::uint64_t PreviewCache::trim() {
  return trim(true);
}

std::uint64_t PreviewCache::trim(bool tidy) {
  std::uint64_t stored_before = 0;
  {
    std::lock_guard lock(mutex_);
    if (trimming_) return bytes_;
    trimming_ = true;
    stored_before = stored_;
  }
  // A file's folder: what it takes itself, with its "source" and files being written.
  struct Folder {
    std::string name;
    std::uint64_t bytes = 0;
    size_t pictures = 0;
  };
  struct Picture {
    timespec used;
    std::uint64_t bytes;
    size_t folder;
    std::string name;
  };
  std::vector<Folder> folders;
  std::vector<Picture> pictures;
  std::uint64_t total = 0;
  const int top = folder(false);
  struct stat info {};
  if (top >= 0 && ::fstat(top, &info) == 0) total += on_disk(info);
  const std::time_t abandoned = std::time(nullptr) - kAbandonedSeconds;
  for (const auto& name : top >= 0 ? names_in(top) : std::vector<std::string>{}) {
    if (!is_folder_name(name) || ::fstatat(top, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISREG(info.st_mode)) {
      if (tidy) ::unlinkat(top, name.c_str(), 0);  // a picture of an older layout
      continue;
    }
    const UniqueFd in = open_folder(top, name.c_str());
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) continue;
    Folder folder{name, on_disk(info)};
    // Whose pictures these are, and which version of that file is there now (unknown when it
    // cannot be looked at).
    const auto source = tidy ? read_file_in(in.get(), kSourceName, 64 * 1024)
                             : std::optional<std::string>(std::nullopt);
    struct stat now {};
    const bool found = source && ::stat(source->c_str(), &now) == 0;
    const bool gone =
        tidy && (!source || (found ? !S_ISREG(now.st_mode) : errno == ENOENT || errno == ENOTDIR));
    const std::string version = found ? version_of(now) : "";
    std::vector<Picture> kept;
    for (const auto& inside : gone ? std::vector<std::string>{} : names_in(in.get())) {
      const auto file = regular_file(in.get(), inside.c_str());
      if (!file) continue;
      if (is_picture_name(inside)) {
        if (found && version_part(inside) != version)
          ::unlinkat(in.get(), inside.c_str(), 0);
        else
          kept.push_back({file->st_mtim, on_disk(*file), folders.size(), inside});
      } else if (inside == kSourceName) {
        folder.bytes += on_disk(*file);
      } else if (is_temporary_name(inside)) {
        if (tidy && file->st_mtim.tv_sec < abandoned)
          ::unlinkat(in.get(), inside.c_str(), 0);
        else
          folder.bytes += on_disk(*file);
      }
    }
    // A folder without pictures goes (but while only counting: another writer may be about to
    // fill it); what is not the cache's keeps it, still counted.
    if (kept.empty() && tidy && remove_folder(top, name, in.get())) continue;
    total += folder.bytes;
    folder.pictures = kept.size();
    for (auto& picture : kept) {
      total += picture.bytes;
      pictures.push_back(std::move(picture));
    }
    folders.push_back(std::move(folder));
  }
  if (total > max_bytes_) {
    std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
      return nanoseconds(a.used) < nanoseconds(b.used);
    });
    for (const auto& picture : pictures) {
      if (total <= max_bytes_ / 4 * 3) break;
      Folder& folder = folders[picture.folder];
      const UniqueFd in = open_folder(top, folder.name.c_str());
      if (in.get() < 0 || ::unlinkat(in.get(), picture.name.c_str(), 0) != 0) continue;
      total -= picture.bytes;
      if (--folder.pictures == 0 && remove_folder(top, folder.name, in.get()))
        total -= folder.bytes;
    }
  }
  std::lock_guard lock(mutex_);
  // What was stored meanwhile may have been missed: counted again, to be safe.
  stored_ -= stored_before;
  bytes_ = total + stored_;
  trimming_ = false;
  return total;
}

}  // namespace trevane::file_server
