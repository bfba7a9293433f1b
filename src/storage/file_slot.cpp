#include "storage/file_slot.hpp"

#include <map>
#include <memory>
#include <string>

namespace trevane::storage {

FileSlot& slot_for(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  // Never destroyed: detached command tasks may still use a slot while the process exits.
  static auto* registry = new std::map<std::string, std::unique_ptr<FileSlot>>;
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<FileSlot>();
  return *slot;
}

}  // namespace trevane::storage
