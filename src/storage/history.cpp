#include "storage/history.hpp"

#include <sys/stat.h>

#include <ctime>

#include "json/json_text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"
#include "storage/config_files.hpp"

namespace trevane::storage {
namespace {

// Far beyond any real history (10,000 entries take a few MB); more is refused as unreadable.
constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t(256) << 20;

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

Result<void> save_history(const AppState& state, const nlohmann::json& entries,
                          std::uint64_t sequence) {
  auto path = history_file_path(state.places.folders);
  if (!path) return fail(path.error());
  // What load_history could not read back is not written: the list would be lost at the next
  // start.
  if (json_text::deeper_than(entries, json_text::kMaxDepth))
    return fail("Failed to serialize history: nested deeper than " +
                std::to_string(json_text::kMaxDepth) + " levels, which cannot be read back");

  // The text goes to a file of its own beside history.json as it is written (the JSON writer
  // replaces what it cannot write, invalid UTF-8, and never fails); overlapping saves only
  // take turns to put theirs in place. Prompts and paths are this user's business only.
  auto file = platform::PendingFile::create(*path, 0600);
  if (!file) return fail("Failed to write history: " + file.error());
  Result<void> written;
  json_text::write_pretty(entries, [&](std::string_view piece) {
    written = file->write(piece);
    return written.has_value();
  });
  if (!written) return fail("Failed to write history: " + written.error());

  FileSlot& slot = state.file_slots.slot_for(*path);
  std::lock_guard lock(slot.mutex);
  if (slot.superseded(sequence)) return {};
  if (auto committed = file->commit(); !committed)
    return fail("Failed to write history: " + committed.error());
  slot.written(sequence);
  return {};
}

Result<std::string> load_history(const AppState& state) {
  auto path = history_file_path(state.places.folders);
  if (!path) return fail(path.error());

  FileSlot& slot = state.file_slots.slot_for(*path);
  std::lock_guard lock(slot.mutex);
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::string("[]");

  auto bytes = platform::read_regular_file(*path, kMaxHistoryBytes);
  if (!bytes) return fail("Failed to read history: " + bytes.error());
  auto answer = json_text::compact_from_text(*bytes);
  if (answer) return answer;  // text that parses is valid UTF-8
  if (!platform::is_valid_utf8(*bytes))
    return fail("Failed to read history: stream did not contain valid UTF-8");
  return fail("Failed to parse history: " + answer.error());
}

Result<std::optional<std::string>> keep_history_aside(const AppState& state) {
  auto path = history_file_path(state.places.folders);
  if (!path) return fail(path.error());

  FileSlot& slot = state.file_slots.slot_for(*path);
  std::lock_guard lock(slot.mutex);
  // Regular files only: a save replaces a FIFO, a device or a link without touching what they
  // lead to, and cannot replace a folder at all.
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::string base = "history.unreadable-" + utc_stamp();
  for (int n = 0; n < 100; ++n) {
    std::string name = base;
    if (n) name.append("-").append(std::to_string(n));
    name.append(".json");
    auto aside = path->parent_path() / name;
    auto moved = platform::rename_if_absent(*path, aside);
    if (!moved) return fail("Failed to keep history aside: " + moved.error());
    if (*moved) return aside.string();
  }
  return fail("Failed to keep history aside: " + platform::os_error_text(EEXIST));
}

}  // namespace trevane::storage
