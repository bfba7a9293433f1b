#pragma once
// Per-test environment: variables set for the test's lifetime, and the user's configuration
// and data folders pointed into a temporary folder.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace trevane::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME and XDG_DATA_HOME inside a fresh temporary folder (not created yet).
class UserFolders {
 public:
  UserFolders()
      : config_("XDG_CONFIG_HOME", (root_ / "config").string()),
        data_("XDG_DATA_HOME", (root_ / "data").string()) {}
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path config_dir() const { return root_ / "config/com.holmquarry.trevane"; }
  std::filesystem::path data_dir() const { return root_ / "data/com.holmquarry.trevane"; }
  std::filesystem::path bin_dir() const { return data_dir() / "bin"; }

 private:
  TempDir root_;
  ScopedEnv config_, data_;
};

// No usable HOME and no XDG folders: the user's folders cannot be determined.
class NoUserFolders {
 public:
  NoUserFolders()
      : home_("HOME", std::nullopt),
        config_("XDG_CONFIG_HOME", std::nullopt),
        data_("XDG_DATA_HOME", std::nullopt) {}

 private:
  ScopedEnv home_, config_, data_;
};

}  // namespace trevane::testing
