#pragma once
// One lock per stored file. Saves of a file take turns, and a save that arrives after a newer
// call's list is already written is dropped, so the file always ends up holding the list of
// the last call. Loads take the same lock, so they never see a save half-way.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace trevane {

struct FileSlot {
  std::mutex mutex;
  std::uint64_t last_written = 0;  // sequence of the call whose content the file holds

  // True when the content of call `sequence` is older than what the file holds (0: unordered,
  // never older).
  bool superseded(std::uint64_t sequence) const { return sequence != 0 && sequence < last_written; }
  void written(std::uint64_t sequence) {
    if (sequence > last_written) last_written = sequence;
  }
};

// The slots of one application state; safe to use from any thread.
class FileSlots {
 public:
  // The slot of a path; the same object for the same path for the life of this object.
  FileSlot& slot_for(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FileSlot>> slots_;
};

}  // namespace trevane
