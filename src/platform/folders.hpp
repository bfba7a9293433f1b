#pragma once
// The per-user folders of the application: configuration (history, credentials), local data
// (the private FFmpeg copy, the protection key) and cache (previews). Worked out once from given
// values, so nothing here reads the environment.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::platform {

struct AppFolders {
  std::optional<std::filesystem::path> config;  // absent: could not be determined
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache{};  // absent: nothing is cached

  // The folder, or "Could not determine config directory". Creates nothing.
  Result<std::filesystem::path> config_dir() const;
  // The folder, or "Could not determine local data directory". Creates nothing.
  Result<std::filesystem::path> data_dir() const;
};

// From the values of XDG_CONFIG_HOME, XDG_DATA_HOME and HOME (null when unset): the XDG folder,
// or ~/.config and ~/.local/share; then `identifier`. Only absolute values count.
AppFolders app_folders(const char* xdg_config_home, const char* xdg_data_home, const char* home,
                       std::string_view identifier);

// From the values of XDG_CACHE_HOME and HOME (null when unset): the XDG folder, or ~/.cache;
// then `identifier`. Only absolute values count: none when neither is.
std::optional<std::filesystem::path> app_cache_folder(const char* xdg_cache_home, const char* home,
                                                      std::string_view identifier);

}  // namespace trevane::platform
