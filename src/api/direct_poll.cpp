/*
 * Routes one status poll by matching the request's provider name against a small table and handing
 * the request to the Kling or the fal client, whose result it returns unchanged.
 */
#include "api/direct_poll.hpp"

#include <string_view>

#include "api/fal/fal_client.hpp"
#include "api/kling/kling_client.hpp"

namespace trevane::api {
namespace {

enum class Service { kling, fal };

struct Provider {
  std::string_view name;
  Service service;
};

// The names must match the provider names that the submit functions put in their responses, or the
// job cannot be polled through here.
constexpr Provider kProviders[] = {
    {"kling", Service::kling}, {"kling-o3", Service::kling}, {"topaz", Service::fal},
    {"crystal", Service::fal}, {"bytedance", Service::fal},  {"realesrgan", Service::fal},
};

}  // namespace

Result<PollResult> poll_direct_job(const AppState& state, const PollRequest& request) {
  for (const auto& provider : kProviders) {
    if (provider.name != request.provider) continue;
    if (provider.service == Service::kling)
      return kling::poll_kling_task(*state.client, state.settings.kling_api_url, request);
    return fal::poll_fal_request(*state.client, request);
  }
  return fail("Unknown provider: " + request.provider);
}

}  // namespace trevane::api
