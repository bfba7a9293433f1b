#pragma once
// history.json: the page's list of past generations, stored whole and not looked into.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.hpp"
#include "platform/result.hpp"

namespace trevane::storage {

// history.json lives in the state's configuration folder; its file slot orders the calls.
// Writes `entries` in the pretty form, members of every object in ascending key order, to a
// file readable by this user only (0600).
// `sequence` orders overlapping calls (the dispatcher's call number; 0 for none): a save
// older than the one already written is dropped.
Result<void> save_history(const AppState& state, const nlohmann::json& entries,
                          std::uint64_t sequence);

// The stored value as compact JSON text with the members of every object in ascending key
// order, or "[]" when there is no file. Only a regular file of at most 256 MiB is read
// (a FIFO or a device is refused at once). A regular file that cannot be read or parsed is
// moved aside (history.unreadable-<UTC time>.json) before the error is answered, so the next
// save cannot overwrite it.
Result<std::string> load_history(const AppState& state);

}  // namespace trevane::storage
