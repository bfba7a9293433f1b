#include "platform/folders.hpp"

#include <cstdlib>
#include <optional>

namespace trevane::platform {
namespace {

// Only absolute paths count: a relative one would depend on the current folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> base_dir(const char* xdg_variable,
                                              std::string_view home_relative) {
  if (auto xdg = absolute_env(xdg_variable)) return xdg;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> app_config_dir() {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return fail("Could not determine config directory");
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> app_data_dir() {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return fail("Could not determine local data directory");
  return *base / kAppIdentifier;
}

}  // namespace trevane::platform
