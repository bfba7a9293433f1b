#pragma once
// The state every command shares: the process's one HTTP client, the settings, and where the
// user's folders and the programs commands start are. Made once at start-up and never changed
// afterwards (the file slots, the call counter and the install lock guard themselves), so commands
// read it without a lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_slots.hpp"
#include "app/settings.hpp"
#include "platform/folders.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane {

// The places a command body looks in; tests and the command-line runner give their own.
struct Places {
  platform::AppFolders folders;  // the application's configuration and local data folders
  // Searched for FFmpeg after the app bin directory.
  std::vector<std::filesystem::path> tool_dirs{"/usr/local/bin", "/usr/bin"};
  std::string opener = "xdg-open";  // shows a folder in the file manager

  // The process's: the folders from XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and HOME,
  // read now, then `identifier`; the default tool folders and opener.
  static Places of_process(std::string_view identifier);
};

struct AppState {
  std::unique_ptr<platform::HttpClient> client;
  Settings settings;
  Places places;
  mutable FileSlots file_slots;  // history.json and credentials.json
  // Numbers the calls in arrival order, so a file slot keeps the newest call's content.
  mutable std::atomic<std::uint64_t> next_call{1};
  mutable std::mutex ffmpeg_install;  // one FFmpeg installation at a time

  // Fails only when the HTTP client cannot be made.
  static Result<std::shared_ptr<const AppState>> create(Settings settings, Places places);
};

}  // namespace trevane
