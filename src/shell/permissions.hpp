#pragma once
// Which of the platform's own commands ("plugin:<facility>|<command>") the page may call.
// The grants come from the compiled-in capability set (config/capabilities/) resolved against the
// compiled-in permission catalogue (config/permissions.json); the app's own commands are not
// subject to them. Everything here is built once, is immutable and safe from any thread.
// Malformed compiled-in data is a build fault: the first call then ends the process with exit
// code 101, as any failure of the application context does.
#include <string>
#include <string_view>
#include <vector>

namespace trevane::shell {

// True for keys of the form "plugin:<facility>|<command>", the ones the ACL applies to.
bool is_platform_command(std::string_view key);

// True when `key` (for example "plugin:dialog|open") is granted to the window labelled
// `window_label` while it shows the packaged page (`is_packaged_origin`). A remote page, any
// other window label and any key outside the grants are refused.
bool command_allowed(std::string_view key, std::string_view window_label, bool is_packaged_origin);

// The rejection text for a refused call: "Command {key} not allowed by ACL".
std::string not_allowed_message(std::string_view key);

// The URL opener's scope: only "mailto:", "tel:", "http://" and "https://" URLs may be opened.
// The scheme is compared without regard to case; URLs with spaces or control characters are
// refused.
bool opener_url_allowed(std::string_view url);

// Every granted key, sorted (109 of them); for diagnostics and tests.
const std::vector<std::string>& granted_commands();

}  // namespace trevane::shell
