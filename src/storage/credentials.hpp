#pragma once
// credentials.json: the sign-in token (and a fal key), each stored in protected form.
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "json/records.hpp"
#include "platform/result.hpp"

namespace trevane::storage {

// credentials.json lives in the state's configuration folder, the key in its data folder.
// Protects each present value and replaces the file; both members are always written.
Result<void> save_credentials(const AppState& state, const std::optional<std::string>& auth_token,
                              const std::optional<std::string>& fal_key);

// The stored values in plain text; both absent when there is no file. A value that cannot
// be unprotected (plain text, another user's) is answered as stored.
Result<StoredCredentials> load_credentials(const AppState& state);

// The file's text for values already in protected form:
// {\n  "auth_token": …,\n  "fal_key": …\n}
std::string stored_credentials_to_pretty_json(const StoredCredentials& record);

// A value's protected form (base64 of the sealed bytes) with the key in `folders`, and back.
Result<std::string> protect_value(const platform::AppFolders& folders, const std::string& value);
std::string reveal_value(const platform::AppFolders& folders, const std::string& stored);

}  // namespace trevane::storage
