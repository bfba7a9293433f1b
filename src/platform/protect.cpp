/*
 * Seals a secret with libsodium's secretbox under a per-user key file, and opens it again. Sealing
 * reads the key, creates it when the file is missing and then reads it back; opening only reads.
 * Sealed bytes are laid out as nonce, authentication tag, ciphertext, and both directions depend
 * on that order. Each holds the key in a Key, which wipes itself when it goes out of scope.
 */
#include "platform/protect.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace trevane::platform {
namespace {

constexpr std::string_view kKeyFileName = "user-secret.key";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// Not copyable, so that no second copy of the bytes is made by accident. sodium_memzero is used
// because a compiler may drop a plain memset of memory about to die.
struct Key {
  unsigned char bytes[kKeySize];
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Reads the key file; an absent file gives ENOENT as the error number.
enum class ReadOutcome { ok, missing, failed };
// Sets `error` only for `failed`; `missing` leaves it alone, so the caller can tell first use from
// a bad file.
ReadOutcome read_key(const std::filesystem::path& path, Key& key, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::missing;
    error = "cannot open the key file: " + os_error_text(errno);
    return ReadOutcome::failed;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  // Checked on the open descriptor, so the answers are about the very file read below. Mode 0600 &
  // 077 is 0 and passes; 0640 & 077 is 040 and is refused.
  if (!ok || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != off_t(kKeySize)) {
    ::close(fd);
    error = "the key file is not a private " + std::to_string(kKeySize) + "-byte file of this user";
    return ReadOutcome::failed;
  }
  size_t got = 0;
  // A read may return fewer bytes than asked for; end of file or an error leaves `got` short.
  while (got < kKeySize) {
    ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != kKeySize) {
    error = "the key file could not be read whole";
    return ReadOutcome::failed;
  }
  return ReadOutcome::ok;
}

// Writes a new key to a file of its own, created 0600, then puts it in place unless a key
// file already exists: when two callers race, both end up using the one that won.
Result<void> create_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create the key folder: " + os_error_text(ec));

  auto file = PendingFile::create(path, 0600);
  if (!file) return fail("cannot create the key file: " + file.error());
  Key key;
  crypto_secretbox_keygen(key.bytes);
  auto written =
      file->write(std::string_view(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes));
  if (!written) return fail("cannot write the key file: " + written.error());
  if (auto placed = file->commit_if_absent(); !placed)
    return fail("cannot create the key file: " + placed.error());
  return {};
}

}  // namespace

Result<std::filesystem::path> user_key_file_path(const AppFolders& folders) {
  auto dir = folders.data_dir();
  if (!dir) return fail(dir.error());
  return *dir / kKeyFileName;
}

Result<std::string> protect_for_user(const AppFolders& folders, std::string_view secret) {
  if (sodium_init() < 0) return fail("the cryptography library could not start");
  auto path = user_key_file_path(folders);
  if (!path) return fail(path.error());

  Key key;
  std::string error;
  auto outcome = read_key(*path, key, error);
  if (outcome == ReadOutcome::missing) {
    if (auto created = create_key(*path); !created) return fail(created.error());
    // Read back instead of keeping the generated key, as another caller's file may have been
    // placed first.
    outcome = read_key(*path, key, error);
  }
  // A key file that exists but fails the checks is not replaced: secrets sealed with it could then
  // no longer be opened.
  if (outcome != ReadOutcome::ok) return fail(error);

  // 24 nonce bytes, 16 tag bytes, then the ciphertext: a 10-byte secret gives 50 sealed bytes.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out,
                        key.bytes);
  return sealed;
}

std::optional<std::string> unprotect_for_user(const AppFolders& folders, std::string_view sealed) {
  if (sodium_init() < 0) return std::nullopt;
  // Keeps the subtractions below from wrapping around; exactly 40 bytes is a sealed empty secret.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto path = user_key_file_path(folders);
  if (!path) return std::nullopt;
  Key key;
  std::string error;
  if (read_key(*path, key, error) != ReadOutcome::ok) return std::nullopt;

  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t cipher_size = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string secret(cipher_size - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified here, so a different key or a changed byte gives nothing instead of
  // garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                 in + crypto_secretbox_NONCEBYTES, cipher_size, in, key.bytes) != 0)
    return std::nullopt;
  return secret;
}

}  // namespace trevane::platform
