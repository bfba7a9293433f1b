#pragma once
// An HS256 computation of the tests' own (OpenSSL), to check the product's tokens against.
#include <string>
#include <string_view>

namespace trevane::testing {

std::string base64url(std::string_view bytes);
std::string base64url_decode(std::string_view text);
std::string hs256_signature(std::string_view key, std::string_view signing_input);

// Splits a compact JWS into its three parts; empty parts when it is not one.
struct JwtParts {
  std::string header;  // decoded JSON text
  std::string claims;  // decoded JSON text
  std::string signing_input;
  std::string signature;  // as sent (base64url)
};
JwtParts split_jwt(std::string_view token);

}  // namespace trevane::testing
