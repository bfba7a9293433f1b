#pragma once
// The page's way in: the injected `window.__TREVANE__` object and the handler of its messages.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/shell.hpp"

namespace trevane::shell {

// The script injected at document start; `file_base_url` is the local file server's base.
std::string bridge_script(const std::string& file_base_url);

// Adds the script and the message handler to `manager`; calls are answered for `shell`.
void install_bridge(WebKitUserContentManager* manager, Shell& shell);

}  // namespace trevane::shell
