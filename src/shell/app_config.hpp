#pragma once
// The application's configuration: the data files under config/ and icons/, compiled in, plus
// the build's settings (account-service address, updater key). Nothing is read at run time.
#include <cstdint>
#include <span>
#include <string>

#include "app/settings.hpp"
#include "platform/result.hpp"

namespace trevane::shell {

// The one window. Sizes are logical pixels; unnamed properties keep the toolkit's defaults.
struct WindowConfig {
  std::string label;                  // "main": the label every permission is bound to
  std::string title;                  // "Trevane"
  std::string url;                    // "index.html", a path inside the packaged assets
  int width = 0, height = 0;          // 1200 x 800 at creation
  int min_width = 0, min_height = 0;  // 900 x 600
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool center = false;            // placed by the window manager
  bool drag_drop_enabled = true;  // native file drops reach the page as platform events
};

// Shown by the platform's application-information commands.
struct PackageInfo {
  std::string name;     // "Trevane"
  std::string version;  // "1.0.2"
};

// 32 x 32 opaque RGBA pixels, row by row (4,096 bytes).
struct WindowIcon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppConfig {
  std::string product_name;      // "Trevane"
  std::string version;           // "1.0.2": reported to the update endpoint as the current one
  std::string identifier;        // "com.holmquarry.trevane": names the config and data folders
  std::string deep_link_scheme;  // "trevane"
  WindowConfig window;
  // ACCOUNT_SERVICE_URL + "/update/{{target}}/{{arch}}/{{current_version}}"; the placeholders
  // are filled by check_for_update.
  std::string updater_endpoint;
  std::string
      updater_pubkey;  // minisign public key, base64 (see minisign_verify_file); may be empty
  PackageInfo package;
  WindowIcon window_icon;
};

// Builds the configuration from the compiled-in data with these settings. Fails only if the
// compiled-in data is malformed (a build fault).
Result<AppConfig> build_app_config(const Settings& settings);

// The configuration with the compiled-in settings, built on first use. A failure to build it is
// fatal: the message goes to standard error and the process exits with code 101.
const AppConfig& app_config();

}  // namespace trevane::shell
