/*
 * Builds the state that commands share: the folders come from environment variables, and the
 * client, settings and places are then put together into one const object.
 */
#include "app/app_state.hpp"

#include <cstdlib>

namespace trevane {

Places Places::of_process(std::string_view identifier) {
  auto folders = platform::app_folders(std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_DATA_HOME"),
                                       std::getenv("HOME"), identifier);
  folders.cache =
      platform::app_cache_folder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), identifier);
  return Places{.folders = std::move(folders)};
}

Result<std::shared_ptr<const AppState>> AppState::create(Settings settings, Places places) {
  // max_reply_bytes has to be read before settings is moved into the state below.
  auto client = platform::HttpClient::create(settings.max_reply_bytes);
  if (!client) return fail(client.error());
  // Made non-const so that its members can be filled, then handed out as const; its mutex and
  // atomic rule out moving a finished AppState, so it is built in place.
  auto state = std::make_shared<AppState>();
  state->client = std::move(*client);
  state->settings = std::move(settings);
  state->places = std::move(places);
  return std::shared_ptr<const AppState>(std::move(state));
}

}  // namespace trevane
