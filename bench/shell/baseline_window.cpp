// The least a WebKitGTK window does to show the built page: one window, one web view with the
// application's view settings, the page's files served from a folder under a custom scheme, and a
// stand-in bridge that answers the start-up calls so the page draws the application's first
// screen. The benchmark's yardstick for the application's start and memory.
// Usage: shell_bench_baseline DIST_FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kBridge =
    "window.__TREVANE__ = { invoke: (cmd) => Promise.resolve({check_ffmpeg_status: 'ready',"
    " load_credentials: {}, load_history: []}[cmd] ?? null),"
    " listen: async () => () => {}, convertFileSrc: (path) => path };";

static void serve(WebKitURISchemeRequest* request, gpointer folder) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  g_autofree char* file = g_build_filename(
      static_cast<const char*>(folder), g_strcmp0(path, "/") == 0 ? "index.html" : path, nullptr);
  g_autofree char* body = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file, &body, &size, &error))
    return webkit_uri_scheme_request_finish_error(request, error), g_error_free(error);
  g_autofree char* type = g_content_type_guess(file, nullptr, 0, nullptr);
  g_autofree char* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(g_steal_pointer(&body), size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, mime);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "trevane-app", serve, argv[1], nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content,
      webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, g_strcmp0(g_getenv("TREVANE_GPU_COMPOSITING"), "1") == 0
                    ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "trevane-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
