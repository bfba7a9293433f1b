/*
 * Connects page scripts to native commands. The injected script defines window.__TREVANE__, whose
 * invoke posts a command and its arguments as one JSON string and parses the JSON reply.
 * on_message checks that string, then sends platform commands through the permission check to
 * run_platform_command and other names to dispatch_command. Events go the opposite way: listen
 * stores a handler in the page and registers its id with the native side, and emit, called from
 * native code, runs the stored handlers.
 */
#include "shell/bridge.hpp"

#include "commands/dispatch.hpp"
#include "json/json_text.hpp"
#include "shell/page_reply.hpp"
#include "shell/permissions.hpp"
#include "shell/platform_commands.hpp"

namespace trevane::shell {
namespace {

// The script's messageHandlers lookup and the signal detail in install_bridge spell out the same
// name, so all three must change together.
constexpr const char* kHandlerName = "trevane";

// Arguments cross as JSON text: JSON.stringify drops what cannot cross (functions), so a call can
// never hang on a value the native side would not receive.
constexpr const char* kScript = R"JS(
(() => {
  if (window.__TREVANE__) return;
  const FILE_BASE = @FILE_BASE@;
  const channel = window.webkit.messageHandlers.trevane;
  const handlers = new Map(); // event -> Map(id -> handler)
  let nextId = 1;

  const invoke = (cmd, args = {}) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args ?? {} });
    } catch (e) {
      return Promise.reject(new Error(`invalid args for command ${cmd}: ${e.message}`));
    }
    return channel.postMessage(message).then((reply) => JSON.parse(reply));
  };

  const emit = (event, payload) => {
    const subscribed = handlers.get(event);
    if (!subscribed) return;
    for (const handler of [...subscribed.values()]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const forget = (event, id) => {
    const subscribed = handlers.get(event);
    if (!subscribed) return;
    subscribed.delete(id);
    if (subscribed.size === 0) handlers.delete(event);
  };

  const listen = async (event, handler) => {
    const id = nextId++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (e) {
      forget(event, id);
      throw e;
    }
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      forget(event, id);
      invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    };
  };

  const convertFileSrc = (path) => FILE_BASE + encodeURIComponent(String(path));

  Object.defineProperty(window, "__TREVANE__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  PageReply answer(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer.reject("The page sent a message that is not a command call");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  // The call and its arguments are two levels around each argument, which may nest as deep
  // as any reader takes: a value that could be stored and read back gets to its command.
  auto message = json_text::parse(text, json_text::kMaxDepth + 2);
  // The order matters: cmd may be looked up only once the text has parsed to an object, and
  // contains comes first because operator[] would insert a null for a missing key.
  if (!message || !message->is_object() || !message->contains("cmd") ||
      !(*message)["cmd"].is_string()) {
    answer.reject("The page sent a message that is not a command call");
    return TRUE;
  }
  const std::string name = (*message)["cmd"].get<std::string>();
  nlohmann::json args = message->value("args", nlohmann::json::object());

  if (is_platform_command(name)) {
    if (!command_allowed(name, shell.context.config.window.label, shell.shows_packaged_page())) {
      answer.reject(not_allowed_message(name));
      return TRUE;
    }
    run_platform_command(shell, name, std::move(args), answer);
    return TRUE;
  }
  if (!commands::dispatch_command(shell.state, name, std::move(args), answer))
    answer.reject(commands::not_found_message(name));
  return TRUE;
}

}  // namespace

std::string bridge_script(const std::string& file_base_url) {
  std::string script = kScript;
  const std::string placeholder = "@FILE_BASE@";
  // dump yields a quoted, escaped JavaScript string literal, which is why the placeholder stands
  // without quotes in the script. With base B, convertFileSrc("/a b") then gives B followed by
  // %2Fa%20b. Only the first occurrence is replaced, and replace throws if there is none.
  script.replace(script.find(placeholder), placeholder.size(),
                 nlohmann::json(file_base_url).dump());
  return script;
}

void install_bridge(WebKitUserContentManager* manager, Shell& shell) {
  // The base URL is read here, so shell.files must be set before the bridge is installed.
  const std::string script = bridge_script(shell.files->base_url());
  // Injection at document start puts the object in place before the page's own scripts run;
  // embedded frames do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  // The signal keeps a bare pointer, so shell must outlive the manager.
  g_signal_connect(manager, "script-message-with-reply-received::trevane", G_CALLBACK(on_message),
                   &shell);
}

}  // namespace trevane::shell
