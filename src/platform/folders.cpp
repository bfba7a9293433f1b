/*
 * Builds per-user folder paths from values the caller passes in: the XDG value first, then a fixed
 * folder under home, otherwise an empty optional. Nothing here touches the disk, so a folder that
 * is returned may not exist yet.
 */
#include "platform/folders.hpp"

namespace trevane::platform {
namespace {

// Only absolute paths count: a relative one would depend on the current folder.
std::optional<std::filesystem::path> absolute(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> app_dir(const char* xdg, const char* home,
                                             std::string_view home_relative,
                                             std::string_view identifier) {
  // An empty or relative XDG value is passed over like an unset one: "conf" with home "/home/u"
  // gives "/home/u/.config/ID" for identifier "ID". An absolute identifier would replace the base,
  // as path's operator/ does.
  if (auto base = absolute(xdg)) return *base / identifier;
  if (auto base = absolute(home)) return *base / home_relative / identifier;
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> AppFolders::config_dir() const {
  if (!config) return fail("Could not determine config directory");
  return *config;
}

Result<std::filesystem::path> AppFolders::data_dir() const {
  if (!data) return fail("Could not determine local data directory");
  return *data;
}

AppFolders app_folders(const char* xdg_config_home, const char* xdg_data_home, const char* home,
                       std::string_view identifier) {
  // The cache member stays absent here; app_cache_folder works that one out.
  return AppFolders{app_dir(xdg_config_home, home, ".config", identifier),
                    app_dir(xdg_data_home, home, ".local/share", identifier)};
}

std::optional<std::filesystem::path> app_cache_folder(const char* xdg_cache_home, const char* home,
                                                      std::string_view identifier) {
  return app_dir(xdg_cache_home, home, ".cache", identifier);
}

}  // namespace trevane::platform
