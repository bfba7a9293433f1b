/*
 * Draws random bytes from libsodium and writes them as text for tokens and ids, and hashes tokens
 * for storage and lookup.
 */
#include "secrets.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>

#include "platform/base64.hpp"

namespace trevane::standin {
namespace {

template <size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::string hex(const unsigned char* data, size_t size) {
  // sodium_bin2hex also writes a closing NUL, so 16 bytes need 33 characters; pop_back then leaves
  // 32.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

}  // namespace

std::string new_token() {
  auto bytes = random_bytes<32>();
  return platform::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string new_id() {
  auto bytes = random_bytes<16>();
  return hex(bytes.data(), bytes.size());
}

std::string new_user_id() {
  auto b = random_bytes<16>();
  // Replaces the high four bits and keeps the low ones: 0xab becomes 0x4b.
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  std::string h = hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Unsalted, so the same token gives the same hash and a row can be found by it.
std::string token_hash(std::string_view token) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size());
  return hex(digest.data(), digest.size());
}

}  // namespace trevane::standin
