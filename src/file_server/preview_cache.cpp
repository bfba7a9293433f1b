#include "file_server/preview_cache.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "media/frames.hpp"
#include "platform/files.hpp"

namespace trevane::file_server {
namespace {

namespace fs = std::filesystem;

// A cached preview is at most a few megabytes; anything larger is not one of ours.
constexpr std::uint64_t kMaxCachedBytes = 256ull << 20;
// Past any clip's end: later times name the same frame, and share its picture.
constexpr double kLatestTime = 1e9;
constexpr const char* kSourceName = "source";

std::string hex_hash(std::string_view text, size_t bytes) {
  std::array<unsigned char, 32> hash{};
  crypto_generichash(hash.data(), bytes, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), bytes);
  return hex.data();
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

// A picture is named "{version}-{request}".
std::string_view version_part(std::string_view name) {
  return name.substr(0, name.find('-'));
}

bool is_picture_name(std::string_view name) {
  return name != kSourceName && !name.starts_with('.');
}

}  // namespace

PreviewCache::PreviewCache(fs::path dir, std::uint64_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {}

fs::path PreviewCache::entry(std::string_view path, const struct stat& file,
                             const PreviewRequest& request) const {
  // "-0" and "0", or two times past any end, ask for the same frame.
  const double at = std::min(request.at, kLatestTime) + 0.0;
  const std::string asked = std::to_string(request.width) + 'x' + std::to_string(request.height) +
                            ' ' + media::time_text(at, 6);
  return dir_ / hex_hash(path, 16) / (version_of(file) + '-' + hex_hash(asked, 8));
}

std::optional<Preview> PreviewCache::find(const fs::path& entry) const {
  auto bytes = platform::read_regular_file(entry, kMaxCachedBytes);
  if (!bytes) return std::nullopt;
  std::optional<Preview> preview;
  if (bytes->starts_with("\x89PNG\r\n\x1a\n")) preview = Preview{std::move(*bytes), "image/png"};
  if (bytes->starts_with("\xff\xd8\xff")) preview = Preview{std::move(*bytes), "image/jpeg"};
  // Its modification time tells how recently it was used.
  if (preview) ::utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
  return preview;
}

void PreviewCache::store(const fs::path& entry, std::string_view path, const Preview& preview) {
  const fs::path folder = entry.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::exists(folder / kSourceName, ec) &&
      !platform::replace_file(folder / kSourceName, path, 0600))
    return;
  if (!platform::replace_file(entry, preview.bytes, 0600)) return;
  const std::string version(version_part(entry.filename().native()));
  for (const auto& other : fs::directory_iterator(folder, ec)) {
    const std::string name = other.path().filename();
    if (is_picture_name(name) && version_part(name) != version) fs::remove(other.path(), ec);
  }
  bool over = false;
  {
    std::lock_guard lock(mutex_);
    bytes_ += preview.bytes.size();
    over = bytes_ > max_bytes_ && !trimming_;
  }
  if (over) trim();
}

std::uint64_t PreviewCache::trim() {
  {
    std::lock_guard lock(mutex_);
    if (trimming_) return bytes_;
    trimming_ = true;
  }
  struct Picture {
    fs::file_time_type used;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Picture> kept;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(dir_, ec)) {
    std::error_code entry_ec;
    if (!folder.is_directory(entry_ec)) {
      fs::remove(folder.path(), entry_ec);  // not ours, or an older layout's
      continue;
    }
    // Whose pictures these are, and which version of that file is there now (unknown when it
    // cannot be looked at).
    const auto source = platform::read_regular_file(folder.path() / kSourceName, 64 * 1024);
    struct stat now {};
    const bool found = source && ::stat(source->c_str(), &now) == 0;
    const bool gone =
        !source || (found ? !S_ISREG(now.st_mode) : errno == ENOENT || errno == ENOTDIR);
    if (gone) {
      fs::remove_all(folder.path(), entry_ec);
      continue;
    }
    const std::string version = found ? version_of(now) : "";
    size_t pictures = 0;
    for (const auto& file : fs::directory_iterator(folder.path(), entry_ec)) {
      const std::string name = file.path().filename();
      if (!is_picture_name(name)) continue;
      if (found && version_part(name) != version) {
        fs::remove(file.path(), entry_ec);
        continue;
      }
      std::error_code file_ec;
      const auto size = file.file_size(file_ec);
      const auto used = file.last_write_time(file_ec);
      if (file_ec) continue;
      kept.push_back({used, size, file.path()});
      ++pictures;
    }
    if (pictures == 0) fs::remove_all(folder.path(), entry_ec);
  }
  std::sort(kept.begin(), kept.end(),
            [](const Picture& a, const Picture& b) { return a.used < b.used; });
  std::uint64_t total = 0;
  for (const auto& picture : kept) total += picture.size;
  for (const auto& picture : kept) {
    if (total <= max_bytes_ / 4 * 3) break;
    std::error_code remove_ec;
    if (fs::remove(picture.path, remove_ec)) total -= picture.size;
  }
  std::lock_guard lock(mutex_);
  bytes_ = total;
  trimming_ = false;
  return total;
}

}  // namespace trevane::file_server
