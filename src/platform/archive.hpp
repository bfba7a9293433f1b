#pragma once
// Unpacking downloaded archives (zip, tar with any common compression; the format is read
// from the content, not the file name).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace trevane::platform {

struct ArchiveError {
  enum class Stage {
    open,     // the archive file or the destination could not be opened
    entries,  // no archive, an entry could not be read or written, or one was refused
  };
  Stage stage;
  std::string text;
};

// What one archive may unpack to at most.
struct UnpackLimits {
  std::uint64_t bytes;    // the content of all entries together
  std::uint64_t entries;  // entries of every kind, folders included
};

// Extracts every entry of `archive` below `destination` (which must exist), replacing files
// already there. Stops with an error, entries before it staying on disk, when an entry would
// land outside `destination` (an absolute name, a ".." component, a path through a link on
// disk), when an entry is a symbolic or hard link (none are needed, and a chain of them can
// point outside while each looks harmless), when a write fails or falls short (a full disk),
// or when the archive goes past a limit. Content is counted as it is unpacked, whatever the
// entries declare: an entry that declares too large a size is not begun, one that declares
// none is cut off at the limit (what was written of it stays). The entry past the last one
// allowed is not begun.
std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination,
                                                  const UnpackLimits& limits);

}  // namespace trevane::platform
