/*
 * Reads reply bodies into JSON and looks up members without throwing on a missing key or a value
 * of another kind, so the service clients can chain lookups on replies of uncertain shape.
 */
#include "api/json_reply.hpp"

#include <limits>

#include "json/json_text.hpp"

namespace trevane::api {

Result<json> read_json_body(const platform::HttpResponse& response) {
  if (response.body_error) return fail(*response.body_error);
  return json_text::parse(response.body);
}

// The pointer refers into `value`, so it is valid only while that JSON value lives unchanged.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& value, std::string_view key) {
  const json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::int64_t integer_code(const json& value) {
  const json* code = member(value, "code");
  if (!code) return 0;
  // is_number_integer is also true for unsigned numbers, so those are left to the range check
  // below, where 9223372036854775808, one above the signed maximum, gives 0.
  if (code->is_number_integer() && !code->is_number_unsigned()) return code->get<std::int64_t>();
  if (code->is_number_unsigned()) {
    auto u = code->get<std::uint64_t>();
    return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(u) : 0;
  }
  return 0;
}

}  // namespace trevane::api
