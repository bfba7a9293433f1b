#include "platform/crypto.hpp"

#include <sodium.h>

namespace trevane::platform {

std::string hmac_sha256(std::string_view key, std::string_view message) {
  // Picks the fastest implementation; HMAC needs no random source, so a failure to find
  // one (the only way it fails) does not matter here.
  static const bool started = sodium_init() >= 0;
  (void)started;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
  sodium_memzero(&state, sizeof state);
  return mac;
}

}  // namespace trevane::platform
