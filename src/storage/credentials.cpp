/*
 * Stores the two credential values sealed and base64-encoded in one small JSON file and turns them
 * back into plain text on loading. Saving finds the path, seals each present value, builds the
 * whole text in memory and replaces the file; loading reads the text, parses it and reveals each
 * value. Both hold the file's slot mutex only around the file access, so sealing, parsing and
 * revealing happen outside the lock.
 */
#include "storage/credentials.hpp"

#include <sys/stat.h>

#include "json/json_text.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/protect.hpp"
#include "platform/utf8.hpp"
#include "storage/config_files.hpp"

namespace trevane::storage {

// The file holds two short texts; anything near this size is not ours.
constexpr std::uint64_t kMaxCredentialsBytes = std::uint64_t(1) << 20;

namespace {

void append_member(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  out += "  ";
  json_text::append_quoted(out, key);
  out += ": ";
  // An absent value becomes a JSON null rather than a missing member.
  if (v)
    json_text::append_quoted(out, *v);
  else
    out += "null";
}

// Keeps two kinds of nothing apart: a failed Result means sealing failed, a good Result holding an
// empty optional means there was no value to seal.
Result<std::optional<std::string>> protect_optional(const platform::AppFolders& folders,
                                                    const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  auto protected_value = protect_value(folders, *value);
  if (!protected_value) return fail(protected_value.error());
  return std::optional<std::string>(std::move(*protected_value));
}

std::optional<std::string> reveal_optional(const platform::AppFolders& folders,
                                           const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return reveal_value(folders, *stored);
}

}  // namespace

std::string stored_credentials_to_pretty_json(const StoredCredentials& record) {
  std::string out = "{\n";
  append_member(out, "auth_token", record.auth_token);
  out += ",\n";
  append_member(out, "fal_key", record.fal_key);
  out += "\n}";
  return out;
}

Result<std::string> protect_value(const platform::AppFolders& folders, const std::string& value) {
  auto sealed = platform::protect_for_user(folders, value);
  if (!sealed) return fail(sealed.error());
  return platform::base64_encode(*sealed);
}

// Falls back to the stored text at each step, so it has no failure to report: text that is not
// base64 comes back at the first check, and plain text that happens to decode as base64 at the
// second, unless it unseals to valid UTF-8.
std::string reveal_value(const platform::AppFolders& folders, const std::string& stored) {
  auto bytes = platform::base64_decode(stored);
  if (!bytes) return stored;
  auto secret = platform::unprotect_for_user(folders, *bytes);
  if (!secret || !platform::is_valid_utf8(*secret)) return stored;
  return std::move(*secret);
}

Result<void> save_credentials(const AppState& state, const std::optional<std::string>& auth_token,
                              const std::optional<std::string>& fal_key) {
  const auto& folders = state.places.folders;
  auto path = credentials_file_path(folders);
  if (!path) return fail(path.error());

  // Both values are sealed before the file is touched, so a failure in either leaves the earlier
  // file in place.
  auto token = protect_optional(folders, auth_token);
  if (!token) return fail("Failed to serialize credentials: " + token.error());
  auto key = protect_optional(folders, fal_key);
  if (!key) return fail("Failed to serialize credentials: " + key.error());
  std::string text = stored_credentials_to_pretty_json({std::move(*token), std::move(*key)});

  FileSlot& slot = state.file_slots.slot_for(*path);
  std::lock_guard lock(slot.mutex);
  // Readable by this user only: the values are protected, but need not be shown to others.
  if (auto written = platform::replace_file(*path, text, 0600); !written)
    return fail("Failed to write credentials: " + written.error());
  return {};
}

Result<StoredCredentials> load_credentials(const AppState& state) {
  const auto& folders = state.places.folders;
  auto path = credentials_file_path(folders);
  if (!path) return fail(path.error());

  std::string text;
  {
    // The block releases the lock before parsing; `text` is declared outside it so the bytes
    // outlive it.
    FileSlot& slot = state.file_slots.slot_for(*path);
    std::lock_guard lock(slot.mutex);
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return StoredCredentials{};
    // A FIFO or a device in its place would hold the lock (and every save) for ever.
    auto bytes = platform::read_regular_file(*path, kMaxCredentialsBytes);
    if (!bytes) return fail("Failed to read credentials: " + bytes.error());
    text = std::move(*bytes);
  }
  // Checked before parsing so that bad bytes get their own message, not a parser's.
  if (!platform::is_valid_utf8(text))
    return fail("Failed to read credentials: stream did not contain valid UTF-8");
  auto stored = stored_credentials_from_str(text);
  if (!stored) return fail("Failed to parse credentials: " + stored.error());
  return StoredCredentials{reveal_optional(folders, stored->auth_token),
                           reveal_optional(folders, stored->fal_key)};
}

}  // namespace trevane::storage
