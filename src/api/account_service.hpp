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

inline constexpr Endpoint kLogin{Method::post,
                                 "/auth/login",
                                 Reader::whole_body,
                                 Rule::error_field,
                                 "",
                                 "Login request failed: ",
                                 "Failed to parse login response: "};
inline constexpr Endpoint kVerify{Method::post,
                                  "/auth/verify",
                                  Reader::whole_body,
                                  Rule::status,
                                  "Verification failed",
                                  "Verify request failed: ",
                                  "Failed to parse verify response: "};
inline constexpr Endpoint kMe{
    Method::get, "/auth/me",         Reader::whole_body,          Rule::error_field,
    "",          "Request failed: ", "Failed to parse response: "};
inline constexpr Endpoint kUploadFrame{Method::post,
                                       "/upload-frame",
                                       Reader::whole_body,
                                       Rule::status,
                                       "Frame upload failed",
                                       "Frame upload request failed: ",
                                       "Failed to parse upload response: "};
inline constexpr Endpoint kGenerate{Method::post,
                                    "/generate",
                                    Reader::server_response,
                                    Rule::status,
                                    "Generation failed",
                                    "Generate request failed: ",
                                    ""};
inline constexpr Endpoint kPoll{Method::post,
                                "/generate/poll",
                                Reader::server_response,
                                Rule::none,
                                "",
                                "Poll request failed: ",
                                ""};
inline constexpr Endpoint kSubmitUpscale{Method::post,
                                         "/upscale",
                                         Reader::server_response,
                                         Rule::status,
                                         "Upscale submission failed",
                                         "Upscale request failed: ",
                                         ""};
inline constexpr Endpoint kPollUpscale{Method::post,
                                       "/upscale/poll",
                                       Reader::server_response,
                                       Rule::none,
                                       "",
                                       "Upscale poll failed: ",
                                       ""};
inline constexpr Endpoint kCredits{Method::get,
                                   "/credits",
                                   Reader::whole_body,
                                   Rule::none,
                                   "",
                                   "Credits request failed: ",
                                   "Failed to parse response: "};
inline constexpr Endpoint kCheckout{
    Method::post, "/credits/checkout",         Reader::whole_body,          Rule::error_field,
    "",           "Checkout request failed: ", "Failed to parse response: "};

// Sends one request to the endpoint (with "Authorization: Bearer {token}" when a token is
// given, even an empty one; with `body` as compact JSON when it is a POST), reads the reply
// and applies the endpoint's rule. Answers the reply's JSON value or the failure text.
Result<json> call(const AppState& state, const Endpoint& endpoint,
                  const std::optional<std::string_view>& bearer_token, const json& body = {});

}  // namespace trevane::api::account
