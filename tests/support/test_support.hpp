#pragma once
// Shared helpers for the C++ tests.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace trevane::testing {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text when ok, error text otherwise
  bool operator==(const Answer&) const = default;
};

// A state with compiled-in settings; tests change the addresses they need. Without `places`,
// the process's (the environment's folders, the default tool folders and opener).
std::shared_ptr<const AppState> make_state(Settings settings = Settings::compiled_in());
std::shared_ptr<const AppState> make_state(Settings settings, Places places);
std::shared_ptr<const AppState> make_state(Places places);

// Runs one command through the real dispatcher and waits for its answer.
// An unknown name answers {false, "Command {} not found"}.
Answer invoke(const std::shared_ptr<const AppState>& state, std::string_view name,
              const nlohmann::json& args = nlohmann::json::object());

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace trevane::testing
