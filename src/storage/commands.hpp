#pragma once
// Command bodies of the history and credentials files (history.cpp, credentials.cpp).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/records.hpp"

namespace trevane::storage {

// `sequence`: the call's number in arrival order; an older save never replaces a newer one.
Result<void> save_history(const nlohmann::json& entries, std::uint64_t sequence);
// The stored value as compact JSON text.
Result<std::string> load_history();
Result<void> save_credentials(const std::optional<std::string>& auth_token,
                              const std::optional<std::string>& fal_key);
Result<StoredCredentials> load_credentials();

}  // namespace trevane::storage
