#pragma once
// Base64 in the standard alphabet (with padding) and the URL-safe one (without).
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::platform {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);      // no padding
Result<std::string> base64_decode(std::string_view text);  // standard alphabet, padding required

}  // namespace trevane::platform
