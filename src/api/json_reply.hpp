#pragma once
// Reading a service's reply as one JSON value, and looking inside it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::api {

using nlohmann::json;

// The whole body as exactly one JSON value (white space may follow it). The error is the
// client's description of a failed body read or the JSON reader's description.
Result<json> read_json_body(const platform::HttpResponse& response);

// `value[key]` when `value` is an object whose member `key` is a string.
std::optional<std::string> string_member(const json& value, std::string_view key);

// `value[key]` when `value` is an object that has the member `key` (of any kind).
const json* member(const json& value, std::string_view key);

// A status code from 200 to 299.
bool is_success(long status);

// A reply's numeric `code`: a JSON integer that fits a signed 64-bit value; anything else
// (absent, null, text, a float, a too large number) counts as 0.
std::int64_t integer_code(const json& value);

}  // namespace trevane::api
