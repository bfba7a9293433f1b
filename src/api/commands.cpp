/*
 * Gives each remote command a function of its own. Those prefixed server_ put their arguments into
 * a JSON body, a bearer token or both, and pass them with a fixed endpoint entry to account::call,
 * where the entry's rule decides what counts as failure. The others bypass the account service:
 * submissions go to the Kling or fal client code over the state's HTTP client, and polling goes to
 * poll_direct_job.
 */
#include "api/commands.hpp"

#include "api/account_service.hpp"
#include "api/direct_poll.hpp"
#include "api/fal/fal_client.hpp"
#include "api/json_reply.hpp"
#include "api/kling/kling_client.hpp"

namespace trevane::api {

using account::call;

Result<json> server_login(const AppState& state, const std::string& email) {
  // The doubled braces matter: nlohmann reads a list of string-keyed pairs as an object, so the
  // body is {"email":"..."}.
  return call(state, account::kLogin, std::nullopt, {{"email", email}});
}

Result<json> server_verify(const AppState& state, const std::string& token) {
  return call(state, account::kVerify, std::nullopt, {{"token", token}});
}

Result<json> server_get_me(const AppState& state, const std::string& auth_token) {
  return call(state, account::kMe, auth_token);
}

// Narrows the reply to its url text. A 2xx reply passes the endpoint's status rule but still fails
// here when it has no string "url".
Result<std::string> server_upload_frame(const AppState& state, const std::string& auth_token,
                                        const std::string& frame_base64) {
  auto reply = call(state, account::kUploadFrame, auth_token, {{"frame_base64", frame_base64}});
  if (!reply) return fail(std::move(reply.error()));
  auto url = string_member(*reply, "url");
  if (!url) return fail("No url in upload response");
  return *std::move(url);
}

Result<json> server_generate(const AppState& state, const std::string& auth_token,
                             const GenerationRequest& request) {
  // An unset optional is sent as null, not left out: without a cfg_scale the body holds
  // "cfg_scale":null. Both arms are wrapped in json because the conditional operator needs one
  // common type.
  const json body = {
      {"aspect_ratio", request.aspect_ratio},
      {"cfg_scale", request.cfg_scale ? json(*request.cfg_scale) : json(nullptr)},
      {"duration", request.duration},
      {"first_frame_base64", request.first_frame_base64},
      {"last_frame_base64", request.last_frame_base64},
      {"model", request.model},
      {"negative_prompt", request.negative_prompt ? json(*request.negative_prompt) : json(nullptr)},
      {"prompt", request.prompt},
  };
  return call(state, account::kGenerate, auth_token, body);
}

Result<json> server_poll(const AppState& state, const std::string& auth_token,
                         const std::string& generation_id) {
  // kPoll has Rule::none, so a decoded reply with an "error" member still comes back as a value,
  // and the caller has to look inside it.
  return call(state, account::kPoll, auth_token, {{"generation_id", generation_id}});
}

Result<json> server_submit_upscale(const AppState& state, const std::string& auth_token,
                                   const std::string& video_url, const std::string& upscaler,
                                   const std::string& target) {
  return call(state, account::kSubmitUpscale, auth_token,
              {{"target", target}, {"upscaler", upscaler}, {"video_url", video_url}});
}

Result<json> server_poll_upscale(const AppState& state, const std::string& auth_token,
                                 const std::string& status_url, const std::string& response_url) {
  return call(state, account::kPollUpscale, auth_token,
              {{"response_url", response_url}, {"status_url", status_url}});
}

Result<json> server_get_credits(const AppState& state, const std::string& auth_token) {
  // Rule::none with the whole_body reader drops the status: a 401 with a JSON body is returned
  // just as a 200 would be.
  return call(state, account::kCredits, auth_token);
}

Result<json> server_create_checkout(const AppState& state, const std::string& auth_token,
                                    const std::string& pack) {
  return call(state, account::kCheckout, auth_token, {{"pack", pack}});
}

Result<SubmitResponse> submit_generation(const AppState& state, const GenerationRequest& request,
                                         const std::string& api_key) {
  // The lookup serves only as a check here, so an unknown model fails before any request is sent.
  if (!kling::kling_model(request.model)) return fail("Unknown model: " + request.model);
  return kling::submit_kling_task(*state.client, state.settings.kling_api_url, request, api_key);
}

Result<SubmitResponse> submit_upscale(const AppState& state, const UpscaleRequest& request) {
  return fal::submit_fal_upscale(*state.client, state.settings.fal_queue_url, request);
}

Result<PollResult> poll_status(const AppState& state, const PollRequest& request) {
  return poll_direct_job(state, request);
}

}  // namespace trevane::api
