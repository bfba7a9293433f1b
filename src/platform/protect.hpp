#pragma once
// Protection of a secret for the current user: only someone who can read this user's key
// file can turn the protected bytes back into the secret. The key (random, 32 bytes) lives
// in a file readable by the user alone in the local data folder, made on first use.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"
#include "platform/result.hpp"

namespace trevane::platform {

// Where the user's key file is kept in `folders` (whether or not it exists yet). Fails when the
// local data folder is not known.
Result<std::filesystem::path> user_key_file_path(const AppFolders& folders);

// The secret sealed with the user's key: a fresh nonce followed by the authenticated
// ciphertext. Fails when the key cannot be made or read.
Result<std::string> protect_for_user(const AppFolders& folders, std::string_view secret);

// The secret back, or nothing when the bytes were not sealed with this user's key (or there
// is no key yet). Never creates the key.
std::optional<std::string> unprotect_for_user(const AppFolders& folders, std::string_view sealed);

}  // namespace trevane::platform
