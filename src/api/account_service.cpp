/*
 * Turns one Endpoint entry into an HTTP exchange and its outcome. The request is built from the
 * entry, the entry's reader decodes the response into a status and a JSON value, and its rule then
 * decides whether that value is the answer or a failure. A failed stage ends the call with its
 * error text, so a reply that cannot be decoded never reaches the rule.
 */
#include "api/account_service.hpp"

#include "api/json_reply.hpp"
#include "api/server_response.hpp"
#include "json/json_text.hpp"

namespace trevane::api::account {
namespace {

struct Reply {
  long status = 0;
  json value;
};

Result<Reply> read(const Endpoint& endpoint, const platform::HttpResponse& response) {
  if (endpoint.reader == Reader::server_response) {
    auto reply = read_server_response(response);
    if (!reply) return fail(std::move(reply.error()));
    return Reply{reply->status, std::move(reply->value)};
  }
  auto value = read_json_body(response);
  if (!value) return fail(std::string(endpoint.parse_failure) + value.error());
  return Reply{response.status, *std::move(value)};
}

// Under Rule::status, a 402 carrying {"error":"No credits"} fails with "No credits", and a 500
// carrying {} fails with the endpoint's fallback. Under error_field, a 200 with that same member
// fails too.
Result<json> apply_rule(const Endpoint& endpoint, Reply reply) {
  switch (endpoint.rule) {
    case Rule::none:
      break;
    case Rule::error_field:
      if (auto error = string_member(reply.value, "error")) return fail(*std::move(error));
      break;
    case Rule::status:
      if (!is_success(reply.status))
        return fail(string_member(reply.value, "error").value_or(std::string(endpoint.fallback)));
      break;
  }
  // A member of a local is not moved implicitly on return; without std::move the whole JSON tree
  // would be copied.
  return std::move(reply.value);
}

}  // namespace

Result<json> call(const AppState& state, const Endpoint& endpoint,
                  const std::optional<std::string_view>& bearer_token, const json& body) {
  platform::HttpRequest request;
  request.method = endpoint.method == Method::post ? "POST" : "GET";
  request.url = state.settings.account_service_url + std::string(endpoint.path);
  if (bearer_token)
    request.headers.push_back({"Authorization", "Bearer " + std::string(*bearer_token)});
  if (endpoint.method == Method::post) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json_text::compact(body);
  }

  auto response = state.client->exchange(request);
  if (!response) return fail(std::string(endpoint.send_failure) + response.error());
  auto reply = read(endpoint, *response);
  if (!reply) return fail(std::move(reply.error()));
  return apply_rule(endpoint, *std::move(reply));
}

}  // namespace trevane::api::account
