#pragma once
// What the application is built from: the compiled-in configuration around the packaged page.
#include <span>

#include "app/settings.hpp"
#include "platform/result.hpp"
#include "shell/app_config.hpp"
#include "shell/packaged_assets.hpp"

namespace trevane::shell {

struct AppContext {
  AppConfig config;
  std::span<const PackagedAsset> assets;
};

// Touches nothing but memory; run once, on the context thread of start-up.
Result<AppContext> build_app_context(const Settings& settings,
                                     std::span<const PackagedAsset> assets);

}  // namespace trevane::shell
