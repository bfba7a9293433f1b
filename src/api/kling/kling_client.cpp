/*
 * Submits image-to-video tasks to Kling and looks at their progress. Each call splits the key pair
 * and signs a fresh token, so no session is kept between calls. A submission checks its input,
 * posts the body and returns the task's address; a poll takes that address back and maps the
 * task's state to a status, a video address or an error text. Transport and parse problems fail
 * the Result, whereas a task that Kling reports as failed comes back as a FAILED poll result.
 */
#include "api/kling/kling_client.hpp"

#include <array>

#include "api/json_reply.hpp"
#include "api/kling/kling_auth.hpp"
#include "json/json_text.hpp"
#include "platform/http_status.hpp"
#include "platform/text_encoding.hpp"

namespace trevane::api::kling {
namespace {

// The first column is matched against the request's model and is also the provider name in the
// queued answer, so it needs a row in poll_direct_job's table as well.
constexpr std::array kModels{
    KlingModel{"kling", "kling-v1-6", "pro"},
    KlingModel{"kling-o3", "kling-v2-1", "pro"},
};

constexpr std::string_view kUnknownError = "Unknown Kling error";

json submission_body(const GenerationRequest& request, const KlingModel& model) {
  json body = {
      {"aspect_ratio", request.aspect_ratio},
      {"duration", request.duration},
      {"image", request.first_frame_base64},
      {"image_tail", request.last_frame_base64},
      {"mode", model.mode},
      {"model_name", model.model_name},
  };
  // Unset options are left out of the body rather than sent as null. An empty prompt is left out
  // too, but a negative prompt that is set is sent even when empty.
  if (request.cfg_scale) body["cfg_scale"] = *request.cfg_scale;
  if (request.negative_prompt) body["negative_prompt"] = *request.negative_prompt;
  if (!request.prompt.empty()) body["prompt"] = request.prompt;
  return body;
}

// Kling takes frames only by address; it cannot be handed image data.
bool is_data_uri(std::string_view frame) {
  return frame.starts_with("data:");
}

PollResult completed(std::string video_url) {
  return {"COMPLETED", std::move(video_url), {}};
}
PollResult failed(std::string error) {
  return {"FAILED", std::nullopt, std::move(error)};
}

// data.task_result.videos[0].url, when every step exists and the url is a string.
std::string first_video_url(const json& data) {
  const json* result = member(data, "task_result");
  const json* videos = result ? member(*result, "videos") : nullptr;
  // The emptiness check has to come before front(), which is undefined on an empty array.
  if (!videos || !videos->is_array() || videos->empty()) return {};
  return string_member(videos->front(), "url").value_or("");
}

}  // namespace

std::optional<KlingModel> kling_model(std::string_view model) {
  for (const auto& m : kModels)
    if (m.model == model) return m;
  return std::nullopt;
}

std::string task_address(std::string_view base_url, std::string_view task_id) {
  return std::string(base_url) + "/v1/videos/image2video/" + std::string(task_id);
}

Result<SubmitResponse> submit_kling_task(const platform::HttpClient& client,
                                         std::string_view base_url,
                                         const GenerationRequest& request,
                                         std::string_view key_pair) {
  // The key pair, the model and the frames are checked before the token is made, so input refused
  // here costs no request.
  auto credentials = split_kling_credentials(key_pair);
  if (!credentials) return fail(std::move(credentials.error()));
  auto model = kling_model(request.model);
  if (!model) return fail("Unsupported Kling model: " + request.model);
  if (is_data_uri(request.first_frame_base64) || is_data_uri(request.last_frame_base64))
    return fail("Dev-mode Kling requires pre-uploaded frame URLs; data URIs not supported");
  const json body = submission_body(request, *model);
  auto token = build_kling_jwt(credentials->access_key, credentials->secret_key);
  if (!token) return fail(std::move(token.error()));

  platform::HttpRequest http{
      "POST",
      std::string(base_url) + "/v1/videos/image2video",
      {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
      json_text::compact(body)};
  auto response = client.exchange(http);
  if (!response) return fail("Kling submit failed: " + response.error());

  auto reply = read_json_body(*response);
  if (!reply) return fail("Failed to parse Kling response: " + reply.error());
  // Both signs must be good: HTTP 200 with code 1001 is an error, and so is HTTP 500 without a
  // code, for which integer_code gives 0.
  if (integer_code(*reply) != 0 || !is_success(response->status))
    return fail("Kling API error (" + platform::status_line_text(response->status) +
                "): " + string_member(*reply, "message").value_or(std::string(kUnknownError)));

  const json* data = member(*reply, "data");
  auto task_id = data ? string_member(*data, "task_id") : std::nullopt;
  if (!task_id) return fail("Kling response missing task_id: " + json_text::compact(*reply));
  // One GET on the task gives both its state and its video, so the same address serves as status
  // and response address.
  std::string address = task_address(base_url, *task_id);
  return QueueResponse{*task_id, address, address, request.model};
}

Result<PollResult> poll_kling_task(const platform::HttpClient& client, std::string_view base_url,
                                   const PollRequest& request) {
  auto credentials = split_kling_credentials(request.api_key);
  if (!credentials) return fail(std::move(credentials.error()));
  // A token expires 1800 seconds after it is made, so a job that runs longer can be polled only
  // because each poll signs its own.
  auto token = build_kling_jwt(credentials->access_key, credentials->secret_key);
  if (!token) return fail(std::move(token.error()));

  // The submission hands out the task's address; a bare task id is accepted too.
  std::string address = request.response_url.starts_with("http")
                            ? request.response_url
                            : task_address(base_url, request.response_url);
  // With a base of B and a response_url of t42 the address is B/v1/videos/image2video/t42.
  auto response = client.exchange({"GET", address, {{"Authorization", "Bearer " + *token}}, {}});
  if (!response) return fail("Kling poll failed: " + response.error());

  auto reply = read_json_body(*response);
  if (!reply) return fail("Failed to parse Kling poll response: " + reply.error());
  if (integer_code(*reply) != 0)
    return failed(string_member(*reply, "message").value_or(std::string(kUnknownError)));

  const json* data = member(*reply, "data");
  // Gives d something to refer to when data is absent, so it has to live as long as d. Lookups in
  // a null value find nothing, which leads to the status UNKNOWN.
  const json no_data;
  const json& d = data ? *data : no_data;
  std::string status = string_member(d, "task_status").value_or("unknown");
  if (status == "succeed") return completed(first_video_url(d));
  if (status == "failed")
    return failed(string_member(d, "task_status_msg").value_or("Generation failed"));
  // Other states pass through in upper case, for example processing as PROCESSING.
  return PollResult{platform::to_upper(status), std::nullopt, std::nullopt};
}

}  // namespace trevane::api::kling
