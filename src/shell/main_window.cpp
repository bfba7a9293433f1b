#include "shell/main_window.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/drag_drop.hpp"
#include "shell/permissions.hpp"

namespace trevane::shell {

bool Shell::shows_packaged_page() const {
  if (!view) return false;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri && std::string_view(uri).starts_with(origin);
}

namespace {

[[noreturn]] void fail_start(const std::string& cause) {
  std::fprintf(stderr, "error while running application: %s\n", cause.c_str());
  std::fflush(stderr);
  _exit(101);
}

bool is_page_url(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

void open_externally(Shell& shell, const char* uri) {
  if (!uri || !opener_url_allowed(uri)) return;
  GdkAppLaunchContext* launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(shell.window)));
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr, nullptr,
                                          nullptr);
  g_object_unref(launch);
}

// The window stays on the packaged page; links that would leave it or open a new window go
// to the system's browser (or mail program) instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(shell, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames cannot be told apart here, so every frame stays on the page's own content.
  if (!is_page_url(uri) && !g_str_has_prefix(uri, "about:") && !g_str_has_prefix(uri, "data:") &&
      !g_str_has_prefix(uri, "blob:")) {
    if (webkit_navigation_action_is_user_gesture(action)) open_externally(shell, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) shell.events.reset();
  if (event == WEBKIT_LOAD_COMMITTED && !shell.page_shown) {
    shell.page_shown = true;
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk_window_present(shell.window);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // A load given up for another one (or refused by the policy above) is no failure of the view.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  if (!shell.page_shown)
    fail_start(std::string("the page ") + (uri ? uri : "") +
               " could not be loaded: " + error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.page_shown)
    fail_start(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web view's process crashed"
                                                    : "the web view's process ended");
  // Later on, bring the page back rather than leave an empty window.
  webkit_web_view_reload(view);
}

std::string app_folder(const char* base, const std::string& identifier) {
  g_autofree char* path = g_build_filename(base, identifier.c_str(), "webview", nullptr);
  return path;
}

// By default the web process gives memory back only past a third of the machine's memory (at
// most 3 GB), so a scrolled History list or a visited detail kept what it once used. The page
// needs far less: every second, past 20 MB of its own it drops caches and past 30 MB it also
// collects garbage and hands free memory back. What a scrolled list leaves behind grows between
// checks, so checks every second keep its peak lower than every two; each check reads the
// process's memory map, about 1.5% of one core while idle. It is never killed.
WebKitMemoryPressureSettings* web_process_memory() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 60);  // MB; thresholds 0.33 and 0.5
  webkit_memory_pressure_settings_set_poll_interval(settings, 1);
  return settings;
}

WebKitWebView* make_view(Shell& shell) {
  const auto& config = shell.context.config;
  const std::string data_dir = app_folder(g_get_user_data_dir(), config.identifier);
  const std::string cache_dir = app_folder(g_get_user_cache_dir(), config.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = web_process_memory();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page that never navigates: no page cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, shell.context.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, shell);

  // Compositing on software GL costs the web process over 100 MB and slows the first paint; the
  // page needs none of it. Machines where GPU compositing pays can turn it back on.
  WebKitSettings* settings = webkit_settings_new();
  const char* gpu = g_getenv("TREVANE_GPU_COMPOSITING");
  webkit_settings_set_hardware_acceleration_policy(
      settings, gpu && std::string_view(gpu) == "1" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  return view;
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

void open_main_window(Shell& shell) {
  const auto& config = shell.context.config.window;
  shell.window = GTK_WINDOW(gtk_application_window_new(shell.app));
  gtk_window_set_title(shell.window, config.title.c_str());
  gtk_window_set_default_size(shell.window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(shell.window, config.resizable);
  gtk_window_set_deletable(shell.window, config.closable);
  gtk_window_set_decorated(shell.window, config.decorations);
  if (config.center) gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(shell.window);
  if (config.fullscreen) gtk_window_fullscreen(shell.window);
  set_icon(shell.window, shell.context.config.window_icon);

  shell.view = make_view(shell);
  shell.events.attach(shell.view);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &shell);
  watch_file_drops(shell);

  const std::string url = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(shell.view, url.c_str());
}

}  // namespace trevane::shell
