/*
 * Converts bytes to and from Base64 with libsodium; both encoders share one helper and differ only
 * in the variant they pass.
 */
#include "platform/base64.hpp"

#include <sodium.h>

namespace trevane::platform {
namespace {

std::string encode(std::string_view bytes, int variant) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::string_view bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  // An upper bound, trimmed below: four characters give at most three bytes, so 8 characters
  // reserve 9 bytes for at most 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first character outside the alphabet without failing, so
  // comparing `end` with the end of the text is what rejects trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64");
  out.resize(length);
  return out;
}

}  // namespace trevane::platform
