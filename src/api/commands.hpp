/*
 * Declares the commands that talk to remote services, in two groups that take the shared const
 * AppState first and report failure through Result. The server_ functions, apart from server_login
 * and server_verify, take the caller's auth_token on each call and answer JSON, or a string in the
 * case of server_upload_frame. The last three work on typed records and use a service key instead.
 */
#pragma once
// Command bodies of the remote services: the account service and direct mode.
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.hpp"
#include "json/records.hpp"

namespace trevane::api {

using nlohmann::json;

Result<json> server_login(const AppState& state, const std::string& email);
Result<json> server_verify(const AppState& state, const std::string& token);
Result<json> server_get_me(const AppState& state, const std::string& auth_token);
Result<std::string> server_upload_frame(const AppState& state, const std::string& auth_token,
                                        const std::string& frame_base64);
Result<json> server_generate(const AppState& state, const std::string& auth_token,
                             const GenerationRequest& request);
Result<json> server_poll(const AppState& state, const std::string& auth_token,
                         const std::string& generation_id);
Result<json> server_submit_upscale(const AppState& state, const std::string& auth_token,
                                   const std::string& video_url, const std::string& upscaler,
                                   const std::string& target);
Result<json> server_poll_upscale(const AppState& state, const std::string& auth_token,
                                 const std::string& status_url, const std::string& response_url);
Result<json> server_get_credits(const AppState& state, const std::string& auth_token);
Result<json> server_create_checkout(const AppState& state, const std::string& auth_token,
                                    const std::string& pack);

// The key is a separate argument here, while UpscaleRequest and PollRequest carry their own
// api_key.
Result<SubmitResponse> submit_generation(const AppState& state, const GenerationRequest& request,
                                         const std::string& api_key);
// A SubmitResponse is either a DirectResult, which already has the video's address, or a
// QueueResponse, whose addresses a later poll needs.
Result<SubmitResponse> submit_upscale(const AppState& state, const UpscaleRequest& request);
Result<PollResult> poll_status(const AppState& state, const PollRequest& request);

}  // namespace trevane::api
