/*
 * Converts bytes to and from unpadded URL-safe base64 on top of OpenSSL's standard base64, and
 * computes HMAC-SHA256 signatures in that form. split_jwt cuts a token at its first two dots and
 * decodes the first two pieces. It keeps the signed text as it arrived, so a caller can pass it to
 * hs256_signature and compare the result with the signature sent.
 */
#include "jwt_check.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace trevane::testing {

std::string base64url(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes: 4
  // bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::string base64url_decode(std::string_view text) {
  std::string padded(text);
  std::replace(padded.begin(), padded.end(), '-', '+');
  std::replace(padded.begin(), padded.end(), '_', '/');
  size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(padded.data()), int(padded.size()));
  if (n < 0) return {};
  // Padding is decoded as zero bytes: "YQ" becomes "YQ==", n is 3, and taking off pad = 2 leaves
  // "a".
  out.resize(size_t(n) - pad);
  return out;
}

std::string hs256_signature(std::string_view key, std::string_view signing_input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac,
       &length);
  return base64url(std::string_view(reinterpret_cast<const char*>(mac), length));
}

JwtParts split_jwt(std::string_view token) {
  auto first = token.find('.');
  // npos is carried over when there is no first dot, so one test covers both missing dots.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  return {base64url_decode(token.substr(0, first)),
          base64url_decode(token.substr(first + 1, second - first - 1)),
          std::string(token.substr(0, second)), std::string(token.substr(second + 1))};
}

}  // namespace trevane::testing
