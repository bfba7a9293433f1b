#pragma once
// history.json: the page's list of past generations, stored whole and not looked into.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "platform/result.hpp"

namespace trevane::storage {

// history.json lives in the state's configuration folder; its file slot orders the calls.
// Writes `entries` in the pretty form, members of every object in ascending key order, to a
// file readable by this user only (0600). A value nested deeper than load_history reads
// (json_text::kMaxDepth) is refused with "Failed to serialize history: nested deeper than …",
// and the file stays as it was.
// `sequence` orders overlapping calls (the dispatcher's call number; 0 for none): a save
// older than the one already written is dropped.
Result<void> save_history(const AppState& state, const nlohmann::json& entries,
                          std::uint64_t sequence);

// The stored value as compact JSON text with the members of every object in ascending key
// order, or "[]" when there is no file. Nesting up to json_text::kMaxDepth is read; a \u
// escape of a lone surrogate reads as U+FFFD. Only a regular file of at most 256 MiB is read
// (a FIFO or a device is refused at once). A file that cannot be read or parsed stays where it
// is: the page, which must not save over it, has it kept aside first.
Result<std::string> load_history(const AppState& state);

// Renames history.json, byte for byte, to history.unreadable-<UTC time>.json beside it (never
// over an earlier one), so the next save starts a fresh file. Answers the new full path, or
// nothing when history.json is not a regular file (missing, a folder, a FIFO, a device or a
// link), which is then left as it is. Fails with the path steps' texts or "Failed to keep
// history aside: {}".
Result<std::optional<std::string>> keep_history_aside(const AppState& state);

}  // namespace trevane::storage
