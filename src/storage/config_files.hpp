#pragma once
// The two files of the app config directory. Each path step creates the directory.
#include <filesystem>

#include "platform/result.hpp"

namespace trevane::storage {

// Fail with "Could not determine config directory" or "Failed to create config dir: {}".
Result<std::filesystem::path> history_file_path();
Result<std::filesystem::path> credentials_file_path();

}  // namespace trevane::storage
