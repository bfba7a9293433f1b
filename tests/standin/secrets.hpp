#pragma once
// Random tokens and ids. Tokens are kept only as their SHA-256, so the database holds no
// usable secret.
#include <string>
#include <string_view>

namespace trevane::standin {

std::string new_token();                         // 32 random bytes, base64url
std::string new_id();                            // 16 random bytes, lower-case hex
std::string new_user_id();                       // a random UUID
std::string token_hash(std::string_view token);  // SHA-256, lower-case hex

}  // namespace trevane::standin
