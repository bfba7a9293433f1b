#pragma once
// Kling's image-to-video API in direct mode: submitting a task and looking at it.
#include <optional>
#include <string>
#include <string_view>

#include "json/records.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::api::kling {

struct KlingModel {
  std::string_view model;       // the request's model
  std::string_view model_name;  // Kling's name for it
  std::string_view mode;
};

// The models Kling runs for us; no value for any other.
std::optional<KlingModel> kling_model(std::string_view model);

// "{base}/v1/videos/image2video/{task_id}"
std::string task_address(std::string_view base_url, std::string_view task_id);

// Submits one image-to-video task with the key pair "access:secret"; answers a Queued
// response whose status and response addresses are the task's address.
Result<SubmitResponse> submit_kling_task(const platform::HttpClient& client,
                                         std::string_view base_url,
                                         const GenerationRequest& request,
                                         std::string_view key_pair);

// Looks once at the task that `request.response_url` names (an address, or a bare task id).
Result<PollResult> poll_kling_task(const platform::HttpClient& client, std::string_view base_url,
                                   const PollRequest& request);

}  // namespace trevane::api::kling
