#pragma once
// Previews kept on disk between runs, so that a list shows its pictures without decoding them
// again. Each picture answers for one version of one file: its path, device, inode, size and
// modification and change times, so a file replaced under the same name and times (a copy that
// keeps them, an archive unpacked) gets a new one. The cache stays small: the pictures of files
// that are gone or changed are dropped, and past its size the least recently used go first.
//
// On disk, one folder per file (named by a hash of its path) holds "source", the path, and one
// picture per version and request. Safe to use from several threads at once.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "file_server/previews.hpp"

namespace trevane::file_server {

class PreviewCache {
 public:
  static constexpr std::uint64_t kDefaultBytes = 64ull << 20;

  // A cache in `dir` (made when first needed) that keeps about `max_bytes` of pictures.
  explicit PreviewCache(std::filesystem::path dir, std::uint64_t max_bytes = kDefaultBytes);

  // Where the picture for `request` of the file at `path`, as `file` (its fstat) describes it
  // now, is kept. Touches nothing.
  std::filesystem::path entry(std::string_view path, const struct stat& file,
                              const PreviewRequest& request) const;

  // The picture kept at `entry`, which then counts as just used; none when there is no usable
  // one.
  std::optional<Preview> find(const std::filesystem::path& entry) const;

  // Keeps `preview` at `entry` (from entry(), for the file at `path`), written atomically, and
  // drops the pictures of the file's other versions; trims the cache when it has grown past its
  // size. A failure only costs a later decode.
  void store(const std::filesystem::path& entry, std::string_view path, const Preview& preview);

  // Drops the pictures of files that are gone or changed, and anything else that is not one of
  // its pictures; then the least recently used ones until the rest take no more than three
  // quarters of its size. Returns the bytes left.
  std::uint64_t trim();

 private:
  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
  std::mutex mutex_;         // guards the fields below
  std::uint64_t bytes_ = 0;  // left by the last trim, and stored since
  bool trimming_ = false;
};

}  // namespace trevane::file_server
