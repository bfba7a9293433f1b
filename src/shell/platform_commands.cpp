/*
 * Answers the page's calls to the platform: run_platform_command finds the key in a fixed table
 * and hands arguments and reply to its handler. Handlers check their arguments on the calling
 * thread and refuse bad ones through the reply. Simple queries answer at once; the file dialog and
 * the URL launch answer from callbacks, with the reply parked in a heap object the callback
 * deletes; file reads and updater work go to spawned tasks. A path chosen in the dialog enters
 * shell.scope, which the file read consults, and an update check stores the offer the install
 * command uses.
 */
#include "shell/platform_commands.hpp"

#include <gtk/gtk.h>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "commands/dispatch.hpp"
#include "commands/worker_pool.hpp"
#include "json/json_text.hpp"
#include "platform/base64.hpp"
#include "platform/utf8.hpp"
#include "shell/permissions.hpp"
#include "shell/restart.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;
using Handler = void (*)(Shell&, const json& args, PageReply reply);

// `key` names the argument at fault: ("path", "read_file", "expected a path text") gives "invalid
// args `path` for command `read_file`: expected a path text".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

std::string dump(const json& value) {
  return json_text::compact(value);
}

// --- file dialogs ---------------------------------------------------------------------------

// GTK 3 patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string case_blind_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Digits, and the bytes of non-ASCII characters, have no other case under the g_ascii
    // functions and are copied as they are.
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Keeps what the response handler needs after dialog_open has returned. dialog_open allocates it
// and on_dialog_response deletes it; the Shell is only pointed to and must outlive the dialog.
struct DialogCall {
  Shell* shell;
  PageReply reply;
  bool multiple;
};

// The chosen paths as the page gets them (a path, a list of them, or null when cancelled), or
// the refusal when one of them is not UTF-8 text: the page would hand it back as another path.
Result<json> dialog_answer(GtkNativeDialog* dialog, int response, const DialogCall& call) {
  // A response other than accept counts as cancelled, which is an answer of null and not an error.
  if (response != GTK_RESPONSE_ACCEPT) return json(nullptr);
  std::vector<std::string> chosen;
  // The list and its strings belong to the caller, hence the copies into `chosen` and the full
  // free.
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = files; f; f = f->next) chosen.emplace_back(static_cast<const char*>(f->data));
  g_slist_free_full(files, g_free);
  // The whole selection is checked before the first path is allowed, so one unusable path leaves
  // the scope unchanged.
  for (const auto& path : chosen)
    if (!platform::is_valid_utf8(path))
      return fail(std::string(kUnusablePathRefusal) + platform::lossy_utf8(path));
  for (const auto& path : chosen) call.shell->scope.allow(path);
  // The shape follows the option, not the count: with `multiple` a single choice is still a list
  // of one.
  if (call.multiple) return json(chosen);
  return chosen.empty() ? json(nullptr) : json(chosen.front());
}

// Connected by dialog_open to the "response" signal. It gives the page its answer and ends the
// lives of both the call and the dialog, so it must run once per dialog.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  auto answer = dialog_answer(dialog, response, *call);
  if (answer)
    call->reply.resolve(dump(*answer));
  else
    call->reply.reject(std::move(answer.error()));
  delete call;
  // Gives up the reference gtk_file_chooser_native_new returned; the file names were read from the
  // dialog before this.
  g_object_unref(dialog);
}

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The defaults stand for what the page leaves out: one file, GTK's own title and starting folder,
// no filters.
struct DialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
};

// The member `key` of `object`, or null when it is absent; a member of another kind is an error.
Result<const json*> optional_member(const json& object, const char* key, json::value_t type,
                                    const char* kind) {
  // Success has two forms: a null pointer for an absent member, or a pointer into `object`, valid
  // only while the caller keeps that object alive.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (it->type() != type)
    return fail(invalid_args("options", "open", std::string(key) + " must be " + kind));
  return &*it;
}

// The page's options, every member optional; a member of the wrong kind refuses the call.
Result<DialogOptions> read_dialog_options(const json& args) {
  DialogOptions out;
  auto options = args.find("options");
  if (options == args.end() || options->is_null()) return out;
  if (!options->is_object()) return fail(invalid_args("options", "open", "expected an object"));
  using enum json::value_t;
  // Each pair ties a member's name to the field it fills, so another boolean option needs only a
  // field and a pair. The texts below work the same way.
  for (auto [key, target] : {std::pair{"multiple", &out.multiple}, {"directory", &out.directory}}) {
    auto value = optional_member(*options, key, boolean, "a boolean");
    if (!value) return fail(std::move(value.error()));
    if (*value) *target = (*value)->get<bool>();
  }
  for (auto [key, target] : {std::pair{"title", &out.title}, {"defaultPath", &out.default_path}}) {
    auto value = optional_member(*options, key, string, "a text");
    if (!value) return fail(std::move(value.error()));
    if (*value) *target = (*value)->get<std::string>();
  }
  auto filters = optional_member(*options, "filters", array, "a list");
  if (!filters) return fail(std::move(filters.error()));
  // The conditional yields a temporary list that the loop keeps alive, so the pointers taken from
  // `f` hold for the whole pass.
  for (const auto& f : *filters ? **filters : json::array()) {
    // operator[] on a const object requires the key to exist, so contains() has to come first.
    const json* name = f.is_object() && f.contains("name") ? &f["name"] : nullptr;
    const json* extensions = f.is_object() && f.contains("extensions") ? &f["extensions"] : nullptr;
    if (!name || !name->is_string() || !extensions || !extensions->is_array())
      return fail(invalid_args("options", "open", "a filter needs a name and extensions"));
    DialogFilter filter{name->get<std::string>(), {}};
    for (const auto& ext : *extensions) {
      if (!ext.is_string())
        return fail(invalid_args("options", "open", "extensions must be texts"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    out.filters.push_back(std::move(filter));
  }
  return out;
}

// Shows the dialog and returns without waiting; unless the options are refused here, the page is
// answered by on_dialog_response.
void dialog_open(Shell& shell, const json& args, PageReply reply) {
  auto options = read_dialog_options(args);
  if (!options) return reply.reject(std::move(options.error()));

  // A null title or button label makes GTK use its default.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options->title.empty() ? nullptr : options->title.c_str(), shell.window,
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options->multiple);
  // The patterns within one filter are alternatives; the filters themselves are offered to the
  // user as separate choices.
  for (const auto& f : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  if (!options->default_path.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options->default_path.c_str());
  // `reply` moves into the call, so it must not be used below. Connecting before the dialog is
  // shown means no response can be missed.
  auto* call = new DialogCall{&shell, std::move(reply), options->multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- file access ----------------------------------------------------------------------------

void fs_read_file(Shell& shell, const json& args, PageReply reply) {
  auto path = args.find("path");
  if (path == args.end() || !path->is_string())
    return reply.reject(invalid_args("path", "read_file", "expected a path text"));
  std::string file = path->get<std::string>();
  // The scope is consulted here, before the task starts; the task captures only the path and the
  // reply and does not touch the shell.
  if (!shell.scope.allows(file)) return reply.reject("forbidden path: " + file);
  commands::spawn_task([file = std::move(file), reply = std::move(reply)] {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in && !in.eof()) {
      reply.reject("failed to read file at path: " + file +
                   " with error: " + std::generic_category().message(errno));
      return;
    }
    // File bytes need not be valid text, so they cross as base64; quote() then makes that the JSON
    // text resolve() expects.
    reply.resolve(json_text::quote(platform::base64_encode(bytes.str())));
  });
}

// --- URL opener -----------------------------------------------------------------------------

struct OpenCall {
  // Waits on the heap while the launch runs; on_url_opened deletes the call that holds it.
  PageReply reply;
};

void on_url_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<OpenCall*>(data);
  // Filled only when the launch failed, which is the one branch that reads it; freed on leaving
  // the function.
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error))
    call->reply.resolve("null");
  else
    call->reply.reject(std::string("Failed to open URL: ") + error->message);
  delete call;
}

void opener_open_url(Shell& shell, const json& args, PageReply reply) {
  auto url = args.find("url");
  if (url == args.end() || !url->is_string())
    return reply.reject(invalid_args("url", "open_url", "expected a URL text"));
  const std::string text = url->get<std::string>();
  // A second gate after the command's grant: the URL itself has to match the opener's scope.
  if (!opener_url_allowed(text)) return reply.reject("Not allowed to open url " + text);
  // This is a new reference, given up below once the launch has been started.
  GdkAppLaunchContext* launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(shell.window)));
  g_app_info_launch_default_for_uri_async(text.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
                                          on_url_opened, new OpenCall{std::move(reply)});
  g_object_unref(launch);
}

// --- events ---------------------------------------------------------------------------------

bool valid_event_name(std::string_view name) {
  // The loop would accept an empty name, as it has no character to object to.
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

void event_listen(Shell& shell, const json& args, PageReply reply) {
  auto event = args.find("event");
  // The page picks this id; it gets the same number back as the answer and passes it as `eventId`
  // to unlisten.
  auto id = args.find("handler");
  // The order matters: get<std::string>() throws on a member that is not text, so is_string() must
  // be tested first.
  if (event == args.end() || !event->is_string() || !valid_event_name(event->get<std::string>()))
    return reply.reject(invalid_args(
        "event", "listen",
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  if (id == args.end() || !id->is_number_integer())
    return reply.reject(invalid_args("handler", "listen", "expected a handler id"));
  // Answer first: held deep links follow the answer to the page.
  reply.resolve(dump(*id));
  shell.events.listen(id->get<std::int64_t>(), event->get<std::string>());
}

void event_unlisten(Shell& shell, const json& args, PageReply reply) {
  auto id = args.find("eventId");
  if (id == args.end() || !id->is_number_integer())
    return reply.reject(invalid_args("eventId", "unlisten", "expected a handler id"));
  shell.events.unlisten(id->get<std::int64_t>());
  reply.resolve("null");
}

// --- updater --------------------------------------------------------------------------------

void updater_check(Shell& shell, const json&, PageReply reply) {
  // The task holds the shell by reference, so the shell must outlive it.
  commands::spawn_task([&shell, reply = std::move(reply)] {
    auto offer = check_for_update(*shell.state, shell.context.config);
    if (!offer) return reply.reject(std::move(offer.error()));
    std::lock_guard lock(shell.update_mutex);
    // A check that finds nothing stores an empty offer, so an earlier one can no longer be
    // installed.
    shell.update_offer = *offer;
    reply.resolve(*offer ? dump(offer_to_page_json(**offer)) : "null");
  });
}

void updater_download_and_install(Shell& shell, const json&, PageReply reply) {
  std::optional<UpdateOffer> offer;
  {
    // The offer is copied and the lock released before the download: a check can run meanwhile,
    // and its result does not change the offer being installed.
    std::lock_guard lock(shell.update_mutex);
    offer = shell.update_offer;
  }
  if (!offer) return reply.reject("No update to install: check for updates first");
  commands::spawn_task([&shell, offer = std::move(*offer), reply = std::move(reply)] {
    auto installed =
        download_and_install(*shell.state, shell.context.config, offer, shell.executable);
    if (!installed) return reply.reject(std::move(installed.error()));
    reply.resolve("null");
  });
}

// --- process --------------------------------------------------------------------------------

void process_restart(Shell& shell, const json&, PageReply reply) {
  // Only returns when the new image could not be started.
  auto failed = restart_process(shell.executable);
  reply.reject(std::move(failed.error()));
}

// --- core queries ---------------------------------------------------------------------------

void window_scale_factor(Shell& shell, const json&, PageReply reply) {
  reply.resolve(dump(gtk_widget_get_scale_factor(GTK_WIDGET(shell.window))));
}

void window_title(Shell& shell, const json&, PageReply reply) {
  const char* title = gtk_window_get_title(shell.window);
  // GTK returns null for a window without a title; the page then gets an empty text.
  reply.resolve(dump(title ? title : ""));
}

void app_version(Shell& shell, const json&, PageReply reply) {
  reply.resolve(dump(shell.context.config.package.version));
}

void app_name(Shell& shell, const json&, PageReply reply) {
  reply.resolve(dump(shell.context.config.package.name));
}

void app_identifier(Shell& shell, const json&, PageReply reply) {
  reply.resolve(dump(shell.context.config.identifier));
}

void deep_link_get_current(Shell& shell, const json&, PageReply reply) {
  // With no start links the page gets null and not an empty list.
  reply.resolve(shell.start_links.empty() ? "null" : dump(shell.start_links));
}

// In the order the facilities are set up: opener, dialogs, files, (shell: nothing granted that
// runs), deep links, updater, process; then the core's events, window and application queries.
struct Entry {
  std::string_view key;
  Handler handler;
};

// The count must follow the rows: one row too many does not compile, one too few leaves an entry
// with an empty key and a null handler. A key also needs a grant to get past the permission check.
constexpr std::array<Entry, 14> kHandlers{{
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:dialog|open", dialog_open},
    {"plugin:fs|read_file", fs_read_file},
    {"plugin:deep-link|get_current", deep_link_get_current},
    {"plugin:updater|check", updater_check},
    {"plugin:updater|download_and_install", updater_download_and_install},
    {"plugin:process|restart", process_restart},
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:window|scale_factor", window_scale_factor},
    {"plugin:window|title", window_title},
    {"plugin:app|version", app_version},
    {"plugin:app|name", app_name},
    {"plugin:app|identifier", app_identifier},
}};

}  // namespace

void run_platform_command(Shell& shell, const std::string& key, json args, PageReply reply) {
  // Handlers can then look members up by name without testing for an object. A missing required
  // argument is refused by the handler, while plugin:dialog|open simply opens with its defaults.
  if (!args.is_object()) args = json::object();
  // `args` lives only until this function returns, so a handler copies whatever its task or
  // callback needs later.
  for (const auto& entry : kHandlers)
    if (entry.key == key) return entry.handler(shell, args, std::move(reply));
  // Granted but not provided by this platform layer.
  reply.reject(commands::not_found_message(key));
}

}  // namespace trevane::shell
