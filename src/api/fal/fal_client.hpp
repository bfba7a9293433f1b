#pragma once
// The fal queue in direct mode: submitting a video to an upscaler and following the request.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/records.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::api::fal {

// "Authorization: Key {key}" then "Content-Type: application/json", in that order.
std::vector<platform::Header> fal_headers(std::string_view fal_key);

// The fal model path of an upscaler, or "Unknown upscaler: {}".
Result<std::string> fal_model_id(std::string_view upscaler);

// A Direct response when the reply already holds the video, a Queued one when the queue took
// the request, and a failure naming the reply otherwise.
Result<SubmitResponse> parse_fal_submit_response(const nlohmann::json& reply,
                                                 std::string_view provider);

Result<SubmitResponse> submit_fal_upscale(const platform::HttpClient& client,
                                          std::string_view base_url, const UpscaleRequest& request);

// Looks once at a queued request; fetches the result when it has completed.
Result<PollResult> poll_fal_request(const platform::HttpClient& client, const PollRequest& request);

}  // namespace trevane::api::fal
