#pragma once
// The state every command shares: the process's one HTTP client and the settings.
// Made once at start-up and never changed afterwards, so commands read it without a lock.
#include <memory>

#include "app/settings.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane {

struct AppState {
  std::unique_ptr<platform::HttpClient> client;
  Settings settings;

  static Result<std::shared_ptr<const AppState>> create(Settings settings);
};

}  // namespace trevane
