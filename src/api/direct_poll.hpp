#pragma once
// Direct mode's status poll: picks the service by the job's provider.
#include "app/app_state.hpp"
#include "json/records.hpp"
#include "platform/result.hpp"

namespace trevane::api {

// Kling for "kling" and "kling-o3", fal for the four upscalers; "Unknown provider: {}"
// for anything else, before any request.
Result<PollResult> poll_direct_job(const AppState& state, const PollRequest& request);

}  // namespace trevane::api
