#pragma once
// Command bodies of the history and credentials files (history.cpp, credentials.cpp).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "json/records.hpp"

namespace trevane::storage {

// `sequence`: the call's number in arrival order; an older save never replaces a newer one.
// A value nested deeper than load_history reads is refused (history.hpp).
Result<void> save_history(const AppState& state, const nlohmann::json& entries,
                          std::uint64_t sequence);
// The stored value as compact JSON text.
Result<std::string> load_history(const AppState& state);
// The path history.json was moved to, or nothing when there was no regular file to move.
Result<std::optional<std::string>> keep_history_aside(const AppState& state);
Result<void> save_credentials(const AppState& state, const std::optional<std::string>& auth_token,
                              const std::optional<std::string>& fal_key);
Result<StoredCredentials> load_credentials(const AppState& state);

}  // namespace trevane::storage
