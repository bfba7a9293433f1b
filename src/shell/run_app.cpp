#include "shell/run_app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "media/picture_decoder.hpp"
#include "platform/process.hpp"
#include "shell/main_window.hpp"
#include "shell/restart.hpp"
#include "shell/shell.hpp"

namespace trevane::shell {
namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

struct ContextJob {
  const Settings* settings;
  std::span<const PackagedAsset> assets;
  std::optional<AppContext> context;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  auto context = build_app_context(*job.settings, job.assets);
  if (!context)
    fatal("the generated application context failed during its creation: " + context.error());
  job.context = std::move(*context);
  return nullptr;
}

// The context is built on a thread of its own with a generous stack, and waited for.
AppContext build_context_on_thread(const Settings& settings,
                                   std::span<const PackagedAsset> assets) {
  ContextJob job{&settings, assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackSize) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void ensure_window(Shell& shell) {
  if (shell.window) return;
  auto files = file_server::LocalFileServer::start(kPageOrigin, shell.state->places);
  if (!files) fatal("error while running application: " + files.error());
  shell.files = std::move(*files);
  open_main_window(shell);
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ensure_window(shell);
  if (shell.page_shown) gtk_window_present(shell.window);
}

// Links of the application's scheme, from a first start or handed over by a second one.
void on_open(GApplication*, GFile** files, int count, const char*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ensure_window(shell);
  std::vector<std::string> links;
  for (int i = 0; i < count; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    g_autofree char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    if (scheme && g_ascii_strcasecmp(scheme, shell.context.config.deep_link_scheme.c_str()) == 0)
      links.emplace_back(uri);
  }
  if (!links.empty()) {
    shell.start_links = links;
    shell.events.deliver_links(std::move(links));
  }
  if (shell.page_shown) gtk_window_present(shell.window);
}

// The process has no options of its own: only links of the application's scheme reach the
// toolkit, which would otherwise answer --help with its usage and refuse unknown options.
// Answers argv[0] and those links, ended by a null pointer.
std::vector<char*> link_arguments(int argc, char** argv, const std::string& scheme) {
  std::vector<char*> kept;
  if (argc > 0) kept.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    g_autofree char* found = g_uri_parse_scheme(argv[i]);
    if (found && g_ascii_strcasecmp(found, scheme.c_str()) == 0) kept.push_back(argv[i]);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace

void run_app(int argc, char** argv) {
  // A write past a file-size limit fails with its error text instead of ending the window.
  platform::ignore_file_size_signal();
  media::quiet_decoder_messages();
  // 1. The toolkit; without a display nothing else can work.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fatal(std::string("error while running application: cannot open display ") +
          (display ? display : "(none)"));
  }
  // 2. The platform facilities are a fixed table (platform_commands.cpp), checked against the
  //    compiled-in grants on every call: nothing to set up here.
  // 3. The managed state with the process's one HTTP client.
  auto settings = Settings::compiled_in();
  auto places = Places::of_process(settings.app_identifier);
  auto state = AppState::create(std::move(settings), std::move(places));
  if (!state) fatal(state.error());
  // 4. The command handler: the bridge hands app commands to dispatch_command.
  // 5. The packaged page.
  const auto assets = packaged_assets();
  // 6. The application context, on its own thread.
  auto* shell = new Shell{.state = *state,
                          .context = build_context_on_thread((*state)->settings, assets),
                          .executable = running_executable()};  // kept until the process ends
  // 7. The application: one instance per session; a second start hands its links over.
  const auto& config = shell->context.config;
  g_set_application_name(config.product_name.c_str());
  if (!g_application_id_is_valid(config.identifier.c_str()))
    fatal("error while running application: invalid identifier " + config.identifier);
  shell->app = gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);
  g_signal_connect(shell->app, "open", G_CALLBACK(on_open), shell);
  auto arguments = link_arguments(argc, argv, config.deep_link_scheme);
  const int status =
      g_application_run(G_APPLICATION(shell->app), int(arguments.size()) - 1, arguments.data());
  // The window is closed: end now, without waiting for commands still at work.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace trevane::shell
