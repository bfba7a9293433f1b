#include "platform/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/base64.hpp"

namespace trevane::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;     // 74

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Splits on "\n", dropping a "\r" before it; a final line break yields no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> parse_key_line(std::string_view line) {
  auto raw = base64_decode(trim(line));
  if (!raw || raw->size() != kKeyLineBytes || raw->substr(0, 2) != "Ed")
    return fail("invalid public key");
  PublicKey key;
  std::copy_n(bytes(*raw) + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes(*raw) + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

// Accepts the key line itself or the whole minisign.pub file in base64.
Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail("no public key is configured");
  if (auto key = parse_key_line(text)) return key;
  auto file = base64_decode(text);
  if (!file) return fail("invalid public key");
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("invalid public key");
  return parse_key_line(lines[1]);
}

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

Result<Signature> parse_signature_lines(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail("invalid signature file");
  auto raw = base64_decode(trim(lines[1]));
  auto global = base64_decode(trim(lines[3]));
  if (!raw || raw->size() != kSignatureLineBytes || !global || global->size() != crypto_sign_BYTES)
    return fail("invalid signature file");
  Signature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return fail("unsupported signature algorithm");
  std::copy_n(bytes(*raw) + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(bytes(*raw) + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(bytes(*global), crypto_sign_BYTES, sig.global_signature.begin());
  return sig;
}

// Accepts the signature file's text or that text in base64.
Result<Signature> parse_signature(std::string_view text) {
  if (trim(text).starts_with(kUntrustedPrefix)) return parse_signature_lines(trim(text));
  auto decoded = base64_decode(trim(text));
  if (!decoded || !trim(*decoded).starts_with(kUntrustedPrefix))
    return fail("invalid signature file");
  return parse_signature_lines(trim(*decoded));
}

}  // namespace

Result<void> minisign_verify(std::string_view message, std::string_view signature_file_text,
                             std::string_view public_key_base64) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  auto key = parse_public_key(public_key_base64);
  if (!key) return fail(key.error());
  auto sig = parse_signature(signature_file_text);
  if (!sig) return fail(sig.error());
  if (sig->key_id != key->key_id) return fail("the signature was made with another key");

  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  std::string_view signed_bytes = message;
  if (sig->prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes(message), message.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (crypto_sign_verify_detached(sig->signature.data(), bytes(signed_bytes), signed_bytes.size(),
                                  key->key.data()) != 0)
    return fail("the signature does not match the data");

  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()),
                             sig->signature.size());
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), bytes(global_message),
                                  global_message.size(), key->key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  return {};
}

}  // namespace trevane::platform
