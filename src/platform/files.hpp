#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::platform {

// The file's bytes; fails with the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `target`, flushes it to disk and renames it over
// `target`: a reader (or a crash) sees the old file or the new one, never a mixture.
// `mode` is the new file's permission bits (before the umask).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode = 0666);

// A name for a temporary file beside `target` that no other writer uses:
// ".NAME.RANDOM.part" in the same folder.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

}  // namespace trevane::platform
