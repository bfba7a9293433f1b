/*
 * Joins the configuration to the packaged assets, and fails when the window's page is not among
 * them.
 */
#include "shell/app_context.hpp"

namespace trevane::shell {

Result<AppContext> build_app_context(const Settings& settings,
                                     std::span<const PackagedAsset> assets) {
  auto config = build_app_config(settings);
  if (!config) return fail(std::move(config.error()));
  // Assets are looked up with a leading slash: "index.html" becomes "/index.html".
  if (!find_asset(assets, "/" + config->window.url))
    return fail("the packaged page has no " + config->window.url);
  return AppContext{std::move(*config), assets};
}

}  // namespace trevane::shell
