#pragma once
// Command bodies of the history and credentials files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/records.hpp"

namespace trevane::storage {

Result<void> save_history(const nlohmann::json& entries);
Result<nlohmann::json> load_history();
Result<void> save_credentials(const std::optional<std::string>& auth_token,
                              const std::optional<std::string>& fal_key);
Result<StoredCredentials> load_credentials();

}  // namespace trevane::storage
