#pragma once
// Kling's credentials: the key pair the caller passes and the signed token made from it.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::api::kling {

inline constexpr std::string_view kCredentialsMessage =
    "Kling credentials must be supplied as \"access_key:secret_key\"";

struct KlingCredentials {
  std::string access_key;
  std::string secret_key;
};

// Splits "access:secret" at the first colon (the secret keeps any further colons). Both parts
// must be non-empty; otherwise fails with kCredentialsMessage.
Result<KlingCredentials> split_kling_credentials(std::string_view key_pair);

// An HS256 JSON Web Token with the claims exp = now + 1800, iss = the access key and
// nbf = now - 5, signed with the secret key. Fails with "Clock error: ..." when `now` lies
// before 1970.
Result<std::string> build_kling_jwt(
    std::string_view access_key, std::string_view secret_key,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace trevane::api::kling
