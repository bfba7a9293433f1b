/*
 * Checks a file against a detached minisign signature with libsodium and returns the signature's
 * trusted comment. The key and signature texts are parsed into fixed-size structures first, and
 * their key ids must agree before the file is opened. The file is then verified through its hash
 * or its mapped bytes, as the signature's algorithm mark says. A second signature, over the first
 * one and the comment, is checked last, so the comment reaches the caller only when both hold.
 */
#include "platform/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace trevane::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
// Decoded layout of both lines: two algorithm letters, the key id, then the key (2 + 8 + 32) or
// the signature (2 + 8 + 64).
constexpr size_t kKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;     // 74

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Splits on "\n", dropping a "\r" before it; a final line break yields no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, so the caller's buffer must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Needed for a last line without a line break: npos + 1 wraps to 0, so nothing would be
    // removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> parse_key_line(std::string_view line) {
  auto raw = base64_decode(ascii_trim(line));
  // The exact size is settled before any byte is copied, which keeps both copies below within
  // `raw`.
  if (!raw || raw->size() != kKeyLineBytes || raw->substr(0, 2) != "Ed")
    return fail("invalid public key");
  PublicKey key;
  std::copy_n(bytes(*raw) + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes(*raw) + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

// Accepts the key line itself or the whole minisign.pub file in base64.
Result<PublicKey> parse_public_key(std::string_view text) {
  text = ascii_trim(text);
  if (text.empty()) return fail("no public key is configured");
  // The bare key line is tried first. A whole key file in base64 decodes to text that fails the
  // length or "Ed" test there and falls through to the two-line form.
  if (auto key = parse_key_line(text)) return key;
  auto file = base64_decode(text);
  if (!file) return fail("invalid public key");
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("invalid public key");
  return parse_key_line(lines[1]);
}

// `signature` is made over the file or its hash, `global_signature` over the bytes of `signature`
// followed by `trusted_comment`.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

Result<Signature> parse_signature_lines(std::string_view text) {
  auto lines = split_lines(text);
  // The untrusted comment is checked for its prefix only and its text dropped, since neither
  // signature covers it.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail("invalid signature file");
  auto raw = base64_decode(ascii_trim(lines[1]));
  auto global = base64_decode(ascii_trim(lines[3]));
  if (!raw || raw->size() != kSignatureLineBytes || !global || global->size() != crypto_sign_BYTES)
    return fail("invalid signature file");
  Signature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The two marks differ only in case: "ED" signs the file's BLAKE2b-512 hash, "Ed" the file's
  // bytes themselves.
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return fail("unsupported signature algorithm");
  std::copy_n(bytes(*raw) + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(bytes(*raw) + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());
  // Not trimmed, unlike the base64 lines: the global signature covers these exact bytes, so losing
  // a trailing space would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(bytes(*global), crypto_sign_BYTES, sig.global_signature.begin());
  return sig;
}

// Accepts the signature file's text or that text in base64.
Result<Signature> parse_signature(std::string_view text) {
  // Plain text is recognised by its opening prefix; anything else has to decode to text that opens
  // the same way.
  if (ascii_trim(text).starts_with(kUntrustedPrefix))
    return parse_signature_lines(ascii_trim(text));
  auto decoded = base64_decode(ascii_trim(text));
  if (!decoded || !ascii_trim(*decoded).starts_with(kUntrustedPrefix))
    return fail("invalid signature file");
  return parse_signature_lines(ascii_trim(*decoded));
}

// BLAKE2b-512 of the whole file, read in pieces so that memory does not grow with the file.
Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hash_file(int fd) {
  // Reading starts at the descriptor's current offset, so the hash covers the whole file only when
  // `fd` is freshly opened.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; the hash state is unchanged, so
      // reading simply resumes.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), size_t(n));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// Whether the signature covers the file: its hash (prehashed) or its bytes (legacy, mapped).
Result<bool> signature_covers(int fd, const Signature& sig, const PublicKey& key) {
  // Failure means the file could not be read, while false means it was read and does not match;
  // the caller words the two differently.
  if (sig.prehashed) {
    auto hash = hash_file(fd);
    if (!hash) return fail(std::move(hash.error()));
    return crypto_sign_verify_detached(sig.signature.data(), hash->data(), hash->size(),
                                       key.key.data()) == 0;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  const size_t size = size_t(info.st_size);
  // mmap refuses a length of 0, so an empty file is verified as an empty message without a
  // mapping.
  if (size == 0)
    return crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.key.data()) == 0;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return fail(os_error_text(errno));
  // The answer is stored rather than returned at once so that the mapping is released first.
  bool covers =
      crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(mapped),
                                  size, key.key.data()) == 0;
  ::munmap(mapped, size);
  return covers;
}

}  // namespace

Result<std::string> minisign_verify_file(const std::filesystem::path& path,
                                         std::string_view signature_file_text,
                                         std::string_view public_key_base64) {
  // sodium_init answers 1 when the library is already initialised, so only a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return fail("libsodium could not start");
  auto key = parse_public_key(public_key_base64);
  if (!key) return fail(key.error());
  auto sig = parse_signature(signature_file_text);
  if (!sig) return fail(sig.error());
  // Comparing ids first gives a wrong key its own message and spares reading a possibly large
  // file.
  if (sig->key_id != key->key_id) return fail("the signature was made with another key");

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("cannot read the signed file: " + os_error_text(errno));
  auto covers = signature_covers(fd.get(), *sig, *key);
  if (!covers) return fail("cannot read the signed file: " + covers.error());
  if (!*covers) return fail("the signature does not match the data");

  // Rebuilds the message of the global signature: 64 raw signature bytes, then the comment without
  // its prefix, so a 20-byte comment makes 84 bytes.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()),
                             sig->signature.size());
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), bytes(global_message),
                                  global_message.size(), key->key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  return std::move(sig->trusted_comment);
}

}  // namespace trevane::platform
