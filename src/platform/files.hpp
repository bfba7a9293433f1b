#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace trevane::platform {

// The file's bytes; fails with the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The bytes of a regular file (links followed), without ever waiting on a FIFO or reading a
// device: a folder fails with EISDIR's text, any other kind with "not a regular file", and a
// file over `max_bytes` with EFBIG's text ("File too large").
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes `bytes` to a new file beside `target`, flushes it to disk and renames it over
// `target`: a reader (or a crash) sees the old file or the new one, never a mixture.
// `mode` is the new file's permission bits (before the umask).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode = 0666);

// replace_file() in steps, for content written piece by piece: a new file beside `target`,
// removed again unless commit() puts it in the target's place. The new file stays locked
// (flock) until then; creating one first removes the unlocked ones, left by writers that died.
class PendingFile {
 public:
  // Fails, and leaves no file, when the new file cannot be created or locked.
  static Result<PendingFile> create(const std::filesystem::path& target, mode_t mode = 0666);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  Result<void> write(std::string_view bytes);
  // Sets the new file's permission bits exactly as given (the umask does not apply).
  Result<void> set_mode(mode_t mode);
  // The new file, readable while it is written; empty once committed or discarded.
  const std::filesystem::path& temporary_path() const { return temporary_; }
  // Flushes the content to disk and renames the file over the target.
  Result<void> commit();
  // commit(), except that an existing target is kept: answers false, and the new file is
  // removed, when something already has the target's name.
  Result<bool> commit_if_absent();

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  void discard();
  Result<bool> put_in_place(bool replace);

  std::filesystem::path target_, temporary_;
  int fd_;  // -1 once committed or discarded
};

// Renames `from` to `to` unless `to` exists (atomically): answers false when it does. Where the
// filesystem cannot rename that way, `to` is made a link to the file and `from` removed.
Result<bool> rename_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);

// A name for a temporary file beside `target` that no other writer uses:
// ".NAME.RANDOM.part" in the same folder, RANDOM being 16 hexadecimal digits.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// Removes the ".NAME.RANDOM.part" files of `target` that no PendingFile holds locked, ignoring
// every error.
void remove_stale_pending_files(const std::filesystem::path& target);

}  // namespace trevane::platform
