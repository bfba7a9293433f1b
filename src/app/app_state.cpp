#include "app/app_state.hpp"

namespace trevane {

Result<std::shared_ptr<const AppState>> AppState::create(Settings settings) {
  auto client = platform::HttpClient::create(settings.max_reply_bytes);
  if (!client) return fail(client.error());
  auto state = std::make_shared<AppState>();
  state->client = std::move(*client);
  state->settings = std::move(settings);
  return std::shared_ptr<const AppState>(std::move(state));
}

}  // namespace trevane
