#pragma once
// Per-test environment variables, and the user's configuration and data folders in a
// temporary folder.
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

// The application's configuration and data folders inside a fresh temporary folder (not
// created yet).
class UserFolders {
 public:
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path config_dir() const { return root_ / "config/com.holmquarry.trevane"; }
  std::filesystem::path data_dir() const { return root_ / "data/com.holmquarry.trevane"; }
  std::filesystem::path bin_dir() const { return data_dir() / "bin"; }
  platform::AppFolders folders() const { return {config_dir(), data_dir()}; }
  // The default tool folders and opener with these folders.
  Places places() const { return Places{.folders = folders()}; }

 private:
  TempDir root_;
};

}  // namespace trevane::testing
