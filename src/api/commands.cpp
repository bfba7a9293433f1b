#include "api/commands.hpp"

namespace trevane::api {

Result<json> server_login(const AppState&, const std::string&) {
  return fail("server_login is not available yet");
}

Result<json> server_verify(const AppState&, const std::string&) {
  return fail("server_verify is not available yet");
}

Result<json> server_get_me(const AppState&, const std::string&) {
  return fail("server_get_me is not available yet");
}

Result<std::string> server_upload_frame(const AppState&, const std::string&, const std::string&) {
  return fail("server_upload_frame is not available yet");
}

Result<json> server_generate(const AppState&, const std::string&, const GenerationRequest&) {
  return fail("server_generate is not available yet");
}

Result<json> server_poll(const AppState&, const std::string&, const std::string&) {
  return fail("server_poll is not available yet");
}

Result<json> server_submit_upscale(const AppState&, const std::string&, const std::string&, const std::string&, const std::string&) {
  return fail("server_submit_upscale is not available yet");
}

Result<json> server_poll_upscale(const AppState&, const std::string&, const std::string&, const std::string&) {
  return fail("server_poll_upscale is not available yet");
}

Result<json> server_get_credits(const AppState&, const std::string&) {
  return fail("server_get_credits is not available yet");
}

Result<json> server_create_checkout(const AppState&, const std::string&, const std::string&) {
  return fail("server_create_checkout is not available yet");
}

Result<SubmitResponse> submit_generation(const AppState&, const GenerationRequest&, const std::string&) {
  return fail("submit_generation is not available yet");
}

Result<SubmitResponse> submit_upscale(const AppState&, const UpscaleRequest&) {
  return fail("submit_upscale is not available yet");
}

Result<PollResult> poll_status(const AppState&, const PollRequest&) {
  return fail("poll_status is not available yet");
}

}  // namespace trevane::api
