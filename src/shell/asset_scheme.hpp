#pragma once
// Serves the packaged page under the page's own scheme (kPageOrigin), decompressed on request.
#include <webkit2/webkit2.h>

#include <span>

#include "shell/packaged_assets.hpp"

namespace trevane::shell {

// Registers the scheme on `context` for `assets` (which outlive it) and marks it as a secure,
// CORS-enabled origin, so the page may call the account service and keep local storage.
void register_asset_scheme(WebKitWebContext* context, std::span<const PackagedAsset> assets);

}  // namespace trevane::shell
