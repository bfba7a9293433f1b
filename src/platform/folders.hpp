#pragma once
// The per-user folders of the application: configuration (history, credentials) and local
// data (the private FFmpeg copy, the protection key). Read from the environment at every
// call, so a test can point them elsewhere.
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::platform {

inline constexpr std::string_view kAppIdentifier = "com.holmquarry.trevane";

// $XDG_CONFIG_HOME, or ~/.config; then the application identifier.
// Fails with "Could not determine config directory". Creates nothing.
Result<std::filesystem::path> app_config_dir();

// $XDG_DATA_HOME, or ~/.local/share; then the application identifier.
// Fails with "Could not determine local data directory". Creates nothing.
Result<std::filesystem::path> app_data_dir();

}  // namespace trevane::platform
