/*
 * Builds the application's configuration from compiled-in JSON and the given settings.
 * build_app_config parses the text and hands the tree to read_config, which checks the fields and
 * fills in the settings. Missing keys and wrong types surface as JSON exceptions, which
 * build_app_config turns into an ordinary failure. app_config does this once per process and keeps
 * the result.
 */
#include "shell/app_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/config_data.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;

// The search resumes after the inserted text, so a value that contains `from` is not expanded
// again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Settings the data files refer to as ${NAME}.
std::string with_settings(std::string text, const Settings& settings) {
  replace_all(text, "${ACCOUNT_SERVICE_URL}", settings.account_service_url);
  replace_all(text, "${UPDATER_PUBKEY}", settings.updater_pubkey);
  return text;
}

// The fields read with at() are required and throw when absent. Those read with value() keep the
// defaults of WindowConfig when absent, but still throw on a wrong type.
WindowConfig read_window(const json& w) {
  WindowConfig window;
  window.label = w.at("label").get<std::string>();
  window.title = w.at("title").get<std::string>();
  window.url = w.at("url").get<std::string>();
  window.width = w.at("width").get<int>();
  window.height = w.at("height").get<int>();
  window.min_width = w.at("minWidth").get<int>();
  window.min_height = w.at("minHeight").get<int>();
  window.resizable = w.value("resizable", window.resizable);
  window.closable = w.value("closable", window.closable);
  window.decorations = w.value("decorations", window.decorations);
  window.fullscreen = w.value("fullscreen", window.fullscreen);
  window.maximized = w.value("maximized", window.maximized);
  window.center = w.value("center", window.center);
  window.drag_drop_enabled = w.value("dragDropEnabled", window.drag_drop_enabled);
  return window;
}

// Accepts three dot-separated numbers without leading zeros: "1.0.2" passes, while "1.0", "1.02.0"
// and "1.0.2-beta" do not.
bool is_semver_core(std::string_view version) {
  int parts = 0;
  for (size_t start = 0;;) {
    size_t end = version.find('.', start);
    std::string_view part =
        version.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    ++parts;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts == 3;
}

// Call this only where json::exception is caught, as build_app_config does, since at() and get()
// throw.
Result<AppConfig> read_config(const json& root, const Settings& settings) {
  AppConfig config;
  config.product_name = root.at("productName").get<std::string>();
  config.version = root.at("version").get<std::string>();
  if (!is_semver_core(config.version))
    return fail("version " + config.version + " is not a semantic version");
  config.identifier = root.at("identifier").get<std::string>();

  const json& windows = root.at("windows");
  if (windows.size() != 1) return fail("the configuration must declare exactly one window");
  config.window = read_window(windows.at(0));

  const json& facilities = root.at("facilities");
  const json& schemes = facilities.at("deep-link").at("desktop").at("schemes");
  if (schemes.size() != 1) return fail("the configuration must name exactly one URL scheme");
  config.deep_link_scheme = schemes.at(0).get<std::string>();
  const json& updater = facilities.at("updater");
  const json& endpoints = updater.at("endpoints");
  if (endpoints.size() != 1) return fail("the updater must have exactly one endpoint");
  // Only the endpoint and the key go through with_settings; a ${NAME} in another field stays as
  // written.
  config.updater_endpoint = with_settings(endpoints.at(0).get<std::string>(), settings);
  config.updater_pubkey = with_settings(updater.at("pubkey").get<std::string>(), settings);

  const json& package = root.at("package");
  config.package = PackageInfo{
      .name = package.at("name").get<std::string>(),
      .version = package.at("version").get<std::string>(),
  };

  // The icon holds a view, not a copy, so the pixels must outlive every copy of the configuration.
  config.window_icon = WindowIcon{.width = 32, .height = 32, .rgba = data::window_icon_rgba()};
  if (config.window_icon.rgba.size() != 32u * 32u * 4u)
    return fail("the window icon must hold 32x32 RGBA pixels");
  return config;
}

}  // namespace

Result<AppConfig> build_app_config(const Settings& settings) {
  // The last argument turns exceptions off, so a syntax error gives a discarded value, tested
  // next.
  json root = json::parse(data::app_json(), nullptr, false);
  if (root.is_discarded()) return fail("the compiled-in configuration is not valid JSON");
  try {
    return read_config(root, settings);
  } catch (const json::exception& error) {
    return fail(std::string("the compiled-in configuration is malformed: ") + error.what());
  }
}

const AppConfig& app_config() {
  // A static local is initialized once, even when several threads make the first call together,
  // and the returned reference stays valid until the process shuts down.
  static const AppConfig config = [] {
    auto built = build_app_config(Settings::compiled_in());
    if (!built) {
      std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                   built.error().c_str());
      std::exit(101);
    }
    return std::move(*built);
  }();
  return config;
}

}  // namespace trevane::shell
