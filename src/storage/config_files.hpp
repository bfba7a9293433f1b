#pragma once
// The two files of the app config directory. Each path step creates the directory.
#include <filesystem>

#include "platform/folders.hpp"
#include "platform/result.hpp"

namespace trevane::storage {

// The files in `folders`' configuration folder. Fail with "Could not determine config
// directory" or "Failed to create config dir: {}".
Result<std::filesystem::path> history_file_path(const platform::AppFolders& folders);
Result<std::filesystem::path> credentials_file_path(const platform::AppFolders& folders);

}  // namespace trevane::storage
