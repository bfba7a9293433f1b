#pragma once
// How replies of the account service's job endpoints are read: the body decoded by its
// declared charset, gateway error pages told apart from the service's JSON.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::api {

struct ServerReply {
  long status = 0;
  nlohmann::json value;
};

// The charset parameter of a Content-Type value, or "utf-8" when the header is absent, is not
// visible ASCII, is no media type or carries no charset.
std::string charset_label(std::optional<std::string_view> content_type);

// The status and the body as one JSON value, or one of the failure texts the page shows
// unchanged ("Failed to read response body: ...", the error-page text, "Failed to parse
// response (HTTP ...): ..."). A body that begins "<!" or "<html" is an error page; so is one
// that holds "error code:" unless it is valid JSON.
Result<ServerReply> read_server_response(const platform::HttpResponse& response);

}  // namespace trevane::api
