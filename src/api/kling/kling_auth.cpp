/*
 * Turns the caller's key pair into the bearer token that the Kling client sends. The pair is split
 * first; the access key then goes into the token as its issuer, while the secret key is used for
 * signing and does not appear in it.
 */
#include "api/kling/kling_auth.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "json/json_text.hpp"
#include "platform/base64.hpp"
#include "platform/crypto.hpp"

namespace trevane::api::kling {

using nlohmann::json;

Result<KlingCredentials> split_kling_credentials(std::string_view key_pair) {
  auto colon = key_pair.find(':');
  // In "ak:s:k" the colon at 2 gives "ak" and "s:k"; "ak:" fails because 2 + 1 equals its size.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == key_pair.size())
    return fail(std::string(kCredentialsMessage));
  return KlingCredentials{std::string(key_pair.substr(0, colon)),
                          std::string(key_pair.substr(colon + 1))};
}

Result<std::string> build_kling_jwt(std::string_view access_key, std::string_view secret_key,
                                    std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return fail("Clock error: the system clock is set before 1970-01-01 00:00:00 UTC");
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  // json objects keep their members sorted: alg before typ, and exp, iss, nbf.
  const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  // Made at 1700000000, the token is valid from 1699999995 to 1700001800; the early start lets a
  // receiver whose clock runs up to 5 seconds behind accept it.
  const json claims = {{"exp", seconds + 1800}, {"iss", access_key}, {"nbf", seconds - 5}};
  const std::string signing_input = platform::base64url_encode(json_text::compact(header)) + "." +
                                    platform::base64url_encode(json_text::compact(claims));
  // The signature covers the encoded text exactly as it is sent, so both uses must share one
  // signing_input.
  return signing_input + "." +
         platform::base64url_encode(platform::hmac_sha256(secret_key, signing_input));
}

}  // namespace trevane::api::kling
