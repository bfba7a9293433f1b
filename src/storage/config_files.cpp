/*
 * Builds the full paths of the two stored files through one helper that makes the configuration
 * folder exist first, so a caller can write there straight away.
 */
#include "storage/config_files.hpp"

#include <string_view>

#include "platform/os_error.hpp"

namespace trevane::storage {
namespace {

Result<std::filesystem::path> file_in_config_dir(const platform::AppFolders& folders,
                                                 std::string_view name) {
  auto dir = folders.config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // A folder that is already there is no error and leaves ec clear.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("Failed to create config dir: " + platform::os_error_text(ec));
  return *dir / name;
}

}  // namespace

Result<std::filesystem::path> history_file_path(const platform::AppFolders& folders) {
  return file_in_config_dir(folders, "history.json");
}

Result<std::filesystem::path> credentials_file_path(const platform::AppFolders& folders) {
  return file_in_config_dir(folders, "credentials.json");
}

}  // namespace trevane::storage
