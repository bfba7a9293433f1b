#pragma once
// The account service: one request per command, with the endpoint's reply reading and
// failure rule.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/result.hpp"

namespace trevane::api::account {

using nlohmann::json;

enum class Method { get, post };

enum class Reader {
  whole_body,       // the body as one JSON value, nothing else looked at
  server_response,  // read_server_response: charset, error pages, status in the texts
};

enum class Rule {
  none,         // the reply is the answer, whatever the status
  error_field,  // a string "error" fails the command, whatever the status
  status,       // 2xx succeeds; otherwise the string "error" or the fallback text
};

struct Endpoint {
  Method method;
  std::string_view path;
  Reader reader;
  Rule rule;
  std::string_view fallback;       // for Rule::status
  std::string_view send_failure;   // prefix of "... request failed: {cause}"
  std::string_view parse_failure;  // prefix for Reader::whole_body
};

inline constexpr Endpoint kLogin{
    .method = Method::post,
    .path = "/auth/login",
    .reader = Reader::whole_body,
    .rule = Rule::error_field,
    .fallback = "",
    .send_failure = "Login request failed: ",
    .parse_failure = "Failed to parse login response: ",
};
inline constexpr Endpoint kVerify{
    .method = Method::post,
    .path = "/auth/verify",
    .reader = Reader::whole_body,
    .rule = Rule::status,
    .fallback = "Verification failed",
    .send_failure = "Verify request failed: ",
    .parse_failure = "Failed to parse verify response: ",
};
inline constexpr Endpoint kMe{
    .method = Method::get,
    .path = "/auth/me",
    .reader = Reader::whole_body,
    .rule = Rule::error_field,
    .fallback = "",
    .send_failure = "Request failed: ",
    .parse_failure = "Failed to parse response: ",
};
inline constexpr Endpoint kUploadFrame{
    .method = Method::post,
    .path = "/upload-frame",
    .reader = Reader::whole_body,
    .rule = Rule::status,
    .fallback = "Frame upload failed",
    .send_failure = "Frame upload request failed: ",
    .parse_failure = "Failed to parse upload response: ",
};
inline constexpr Endpoint kGenerate{
    .method = Method::post,
    .path = "/generate",
    .reader = Reader::server_response,
    .rule = Rule::status,
    .fallback = "Generation failed",
    .send_failure = "Generate request failed: ",
    .parse_failure = "",
};
inline constexpr Endpoint kPoll{
    .method = Method::post,
    .path = "/generate/poll",
    .reader = Reader::server_response,
    .rule = Rule::none,
    .fallback = "",
    .send_failure = "Poll request failed: ",
    .parse_failure = "",
};
inline constexpr Endpoint kSubmitUpscale{
    .method = Method::post,
    .path = "/upscale",
    .reader = Reader::server_response,
    .rule = Rule::status,
    .fallback = "Upscale submission failed",
    .send_failure = "Upscale request failed: ",
    .parse_failure = "",
};
inline constexpr Endpoint kPollUpscale{
    .method = Method::post,
    .path = "/upscale/poll",
    .reader = Reader::server_response,
    .rule = Rule::none,
    .fallback = "",
    .send_failure = "Upscale poll failed: ",
    .parse_failure = "",
};
inline constexpr Endpoint kCredits{
    .method = Method::get,
    .path = "/credits",
    .reader = Reader::whole_body,
    .rule = Rule::none,
    .fallback = "",
    .send_failure = "Credits request failed: ",
    .parse_failure = "Failed to parse response: ",
};
inline constexpr Endpoint kCheckout{
    .method = Method::post,
    .path = "/credits/checkout",
    .reader = Reader::whole_body,
    .rule = Rule::error_field,
    .fallback = "",
    .send_failure = "Checkout request failed: ",
    .parse_failure = "Failed to parse response: ",
};

// Sends one request to the endpoint (with "Authorization: Bearer {token}" when a token is
// given, even an empty one; with `body` as compact JSON when it is a POST), reads the reply
// and applies the endpoint's rule. Answers the reply's JSON value or the failure text.
Result<json> call(const AppState& state, const Endpoint& endpoint,
                  const std::optional<std::string_view>& bearer_token, const json& body = {});

}  // namespace trevane::api::account
