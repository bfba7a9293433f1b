#pragma once
// Message authentication with libsodium.
#include <string>
#include <string_view>

namespace trevane::platform {

// HMAC-SHA-256 of `message` under `key` (any length; longer keys are hashed first).
// Answers the 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

}  // namespace trevane::platform
