/*
 * Finds or creates the lock slot of a file, keyed by its normalized path text.
 */
#include "app/file_slots.hpp"

namespace trevane {

FileSlot& FileSlots::slot_for(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Only the text is normalized: "a/./b" and "a/b" share a slot, but a symbolic link gets its own.
  auto& slot = slots_[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<FileSlot>();
  return *slot;
}

}  // namespace trevane
