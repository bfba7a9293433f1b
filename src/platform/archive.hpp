#pragma once
// Unpacking downloaded archives (zip, tar with any common compression; the format is read
// from the content, not the file name).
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

// Extracts every entry of `archive` below `destination` (which must exist), replacing files
// already there. An entry that would land outside `destination` (an absolute name, a ".."
// component, a link pointing out of it, a path through a link) stops the extraction with an
// error; entries before it stay on disk.
std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination);

}  // namespace trevane::platform
