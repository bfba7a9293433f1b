/*
 * Sends upscale jobs to fal and turns the replies into the records that the Kling client also
 * uses. A submission looks up the model path, posts the video's address and reads the answer as a
 * finished video or a queued request. A poll asks the status address first and, once the job has
 * completed, the response address for the video. Nothing is kept between calls, so the caller has
 * to carry the addresses and the key.
 */
#include "api/fal/fal_client.hpp"

#include <array>
#include <utility>

#include "api/json_reply.hpp"
#include "json/json_text.hpp"
#include "platform/http_status.hpp"
#include "platform/text_encoding.hpp"

namespace trevane::api::fal {
namespace {

// An upscaler added here also needs a row in poll_direct_job's table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kUpscalers{{
    {"topaz", "fal-ai/topaz/video"},
    {"crystal", "fal-ai/creative-upscaler/video"},
    {"bytedance", "fal-ai/bytedance-video-upscaler"},
    {"realesrgan", "fal-ai/realesrgan/video"},
}};

// The finished video's address in a result: `url`, else `video.url`.
std::optional<std::string> video_url_of(const json& reply) {
  // A url that is not a string counts as absent, so the search goes on to video.url.
  if (auto url = string_member(reply, "url")) return url;
  if (const json* video = member(reply, "video")) return string_member(*video, "url");
  return std::nullopt;
}

}  // namespace

std::vector<platform::Header> fal_headers(std::string_view fal_key) {
  return {{"Authorization", "Key " + std::string(fal_key)}, {"Content-Type", "application/json"}};
}

Result<std::string> fal_model_id(std::string_view upscaler) {
  for (const auto& [name, path] : kUpscalers)
    if (name == upscaler) return std::string(path);
  return fail("Unknown upscaler: " + std::string(upscaler));
}

Result<SubmitResponse> parse_fal_submit_response(const json& reply, std::string_view provider) {
  // Any request_id member, null included, means the queue answered rather than the model.
  if (!member(reply, "request_id")) {
    // For example {"url": "x"} gives a DirectResult, while {"request_id": null, "url": "x"} skips
    // this branch, finds no string id below and ends in the failure.
    if (auto url = string_member(reply, "url")) return DirectResult{*url, std::string(provider)};
    if (const json* video = member(reply, "video"))
      if (auto url = string_member(*video, "url")) return DirectResult{*url, std::string(provider)};
  }
  // Missing addresses become empty strings, so a request_id alone is enough for a queued answer.
  if (auto request_id = string_member(reply, "request_id"))
    return QueueResponse{*request_id, string_member(reply, "status_url").value_or(""),
                         string_member(reply, "response_url").value_or(""), std::string(provider)};
  return fail("Unexpected response from fal: " + json_text::compact(reply));
}

Result<SubmitResponse> submit_fal_upscale(const platform::HttpClient& client,
                                          std::string_view base_url,
                                          const UpscaleRequest& request) {
  auto model = fal_model_id(request.upscaler);
  if (!model) return fail(std::move(model.error()));
  const json body = {{"target_resolution", request.target}, {"video_url", request.video_url}};
  auto response = client.exchange({"POST", std::string(base_url) + "/" + *model,
                                   fal_headers(request.api_key), json_text::compact(body)});
  if (!response) return fail("Upscale submit failed: " + response.error());

  auto reply = read_json_body(*response);
  if (!reply) return fail("Failed to parse upscale response: " + reply.error());
  // The status is judged after parsing because the message quotes the reply; an error page that is
  // not JSON is therefore reported as a parse failure.
  if (!is_success(response->status))
    return fail("Upscale failed (" + platform::status_line_text(response->status) +
                "): " + json_text::compact(*reply));
  return parse_fal_submit_response(*reply, request.upscaler);
}

Result<PollResult> poll_fal_request(const platform::HttpClient& client,
                                    const PollRequest& request) {
  auto response = client.exchange({"GET", request.status_url, fal_headers(request.api_key), {}});
  if (!response) return fail("Poll failed: " + response.error());
  auto status_reply = read_json_body(*response);
  if (!status_reply) return fail("Failed to parse poll response: " + status_reply.error());

  // Upper case makes the comparisons below independent of the reply's spelling; a reply without a
  // text status becomes UNKNOWN and is passed on like a job still running.
  const std::string status =
      platform::to_upper(string_member(*status_reply, "status").value_or("UNKNOWN"));
  // A failed job is still a successful poll; the Result's own error is kept for polls that could
  // not be carried out.
  if (status == "FAILED")
    return PollResult{"FAILED", std::nullopt,
                      string_member(*status_reply, "error").value_or("Unknown error")};
  if (status != "COMPLETED") return PollResult{status, std::nullopt, std::nullopt};

  auto result = client.exchange({"GET", request.response_url, fal_headers(request.api_key), {}});
  if (!result) return fail("Result fetch failed: " + result.error());
  auto result_reply = read_json_body(*result);
  if (!result_reply) return fail("Failed to parse result: " + result_reply.error());
  // A completed reply without an address gives an empty string, not an absent value.
  return PollResult{"COMPLETED", video_url_of(*result_reply).value_or(""), std::nullopt};
}

}  // namespace trevane::api::fal
