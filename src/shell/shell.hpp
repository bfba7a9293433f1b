#pragma once
// Everything the running window needs, made once at start-up and kept until the process ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "file_server/local_file_server.hpp"
#include "shell/app_context.hpp"
#include "shell/event_channel.hpp"
#include "shell/file_scope.hpp"
#include "shell/updater.hpp"

namespace trevane::shell {

// The page's origin: the packaged assets are served under this custom scheme.
inline constexpr const char* kPageScheme = "trevane-app";
inline constexpr const char* kPageOrigin = "trevane-app://localhost";

struct Shell {
  std::shared_ptr<const AppState> state;
  AppContext context;
  std::string executable{};  // the installed executable, for the updater and restart

  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool page_shown = false;  // the first load committed and the window is on screen

  std::unique_ptr<file_server::LocalFileServer> files{};
  FileScope scope{};  // files the page may read
  EventChannel events{};
  std::vector<std::string> start_links{};  // the links this process was started with

  std::mutex update_mutex{};
  std::optional<UpdateOffer> update_offer{};  // of the last successful check

  // True while the web view shows the packaged page (the origin the permissions are bound to).
  bool shows_packaged_page() const;
};

}  // namespace trevane::shell
