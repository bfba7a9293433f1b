#pragma once
// Previews kept on disk between runs, so that a list shows its pictures without decoding them
// again. Each picture answers for one version of one file: its path, device, inode, size and
// modification and change times, so a file replaced under the same name and times (a copy that
// keeps them, an archive unpacked) gets a new one. The cache stays small: the pictures of files
// that are gone or changed are dropped, and past its size on disk the least recently used go
// first.
//
// On disk, one folder per file (named by a hash of its path) holds "source", the path, and one
// picture per version and request. The cache stays in its folder: it opens the folder once,
// refusing one that is a symbolic link, not the user's own or writable by others (previews are
// then made without a cache; links in the path above it are followed), and works inside it
// relative to that, never following a link. It writes and removes only folders and files of
// the names it makes; anything else there (a link, a FIFO, another name) is left alone. Several
// caches, in one process or several, may share a folder. Safe to use from several threads at
// once.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "file_server/previews.hpp"
#include "platform/unique_fd.hpp"

namespace trevane::file_server {

class PreviewCache {
 public:
  static constexpr std::uint64_t kDefaultBytes = 64ull << 20;

  // A cache in `dir` (made when first needed, readable by the user alone) that takes about
  // `max_bytes` on disk: its folders, their "source" files and pictures, as `du` counts them.
  explicit PreviewCache(std::filesystem::path dir, std::uint64_t max_bytes = kDefaultBytes);

  // Where the picture for `request` of the file at `path`, as `file` (its fstat) describes it
  // now, is kept. Touches nothing.
  std::filesystem::path entry(std::string_view path, const struct stat& file,
                              const PreviewRequest& request) const;

  // The picture kept at `entry` (from entry()), which then counts as just used; none when there
  // is no usable one.
  std::optional<Preview> find(const std::filesystem::path& entry) const;

  // Keeps `preview` at `entry` (from entry(), for the file at `path`), written so that a reader
  // sees a whole picture or none, and drops the pictures of the file's other versions. Trims
  // the cache when it has grown past its size; counts the folder again (trimming it if it is
  // over) once this cache has stored a sixteenth of its size since it last counted, as others
  // may be filling it too. A failure only costs a later decode.
  void store(const std::filesystem::path& entry, std::string_view path, const Preview& preview);

  // Counts what the folder takes on disk, dropping meanwhile the pictures of files that are gone
  // or changed, files left by writes that died and pictures of an older layout; then, when the
  // rest takes more than its size, the least recently used pictures (and folders they leave
  // empty) until it takes no more than three quarters. Returns the bytes it takes on disk then
  // (0 without a usable folder).
  std::uint64_t trim();

 private:
  // The cache folder, opened (and made, with `make`) once; -1 while there is none, or for good
  // when it cannot be used.
  int folder(bool make) const;
  // trim(); with `tidy` false, only counts, reading no "source" and removing nothing but the
  // least recently used pictures when over.
  std::uint64_t trim(bool tidy);

  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
  mutable std::mutex mutex_;  // guards the fields below
  mutable platform::UniqueFd folder_;
  mutable bool unusable_ = false;
  std::uint64_t bytes_ = 0;   // on disk at the last count, and stored since
  std::uint64_t stored_ = 0;  // stored since the last count
  bool trimming_ = false;
};

}  // namespace trevane::file_server
