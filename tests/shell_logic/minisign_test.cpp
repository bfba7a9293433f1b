/*
 * Checks minisign_verify_file against keys and signatures made by the real minisign tool. Each
 * test signs a message, changes at most one part of the message, signature, key or path, and
 * compares the returned trusted comment or the exact error text. The line helpers edit signature
 * files, whose four lines are an untrusted comment, the signature, the trusted comment and a
 * global signature over the last two parts. The key pairs and their folder are shared by the whole
 * suite.
 */
#include "platform/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "platform/base64.hpp"
#include "test_support.hpp"

namespace trevane::platform {
namespace {

using testing::MinisignKey;

// Making keys runs an external program, so it happens once per suite. The folder is created before
// the keys and deleted after them, because they keep signing inside it.
class MinisignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    key_ = new MinisignKey(dir_->path(), "release");
    other_ = new MinisignKey(dir_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  // Verifies `message` as the content of a file.
  static Result<std::string> verify(std::string_view message, std::string_view signature,
                                    std::string_view key) {
    // Every call overwrites this one file, so a case never sees the message of the case before.
    auto file = dir_->path() / "signed";
    testing::write_file(file, message);
    return minisign_verify_file(file, signature, key);
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
};

// Lines count from zero, and an index past the end leaves the text as it was. The text must end in
// a newline, since the walk steps from one newline to the next.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  size_t start = 0;
  for (int i = 0; start < text.size(); ++i) {
    size_t end = text.find('\n', start);
    out += (i == index ? line : text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::string line_of(const std::string& text, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Flips one bit of the decoded base64 line `index`, keeping it well-formed.
std::string flip_bit(const std::string& text, int index, size_t byte) {
  auto raw = base64_decode(line_of(text, index));
  (*raw)[byte] = static_cast<char>((*raw)[byte] ^ 0x01);
  return replace_line(text, index, base64_encode(*raw));
}

TEST_F(MinisignVerify, AcceptsBothSignatureKindsAndEveryKeyAndSignatureForm) {
  // Larger than one read, so that the hash runs over several pieces.
  const std::string message = std::string("package \0 bytes\n", 16) + std::string(150000, 'x');
  for (bool legacy : {false, true}) {
    std::string signature = key_->sign(message, legacy);
    // The first two base64 characters come from the algorithm bytes: "Ed" starts with the bits
    // 010001 010110, which are R and W.
    EXPECT_EQ(line_of(signature, 1).substr(0, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
    std::string crlf;
    for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Three signature forms and two key forms for both kinds give twelve verifications, all
    // returning the same trusted comment without its "trusted comment: " prefix.
    for (const auto& sig : {signature, base64_encode(signature), crlf}) {
      for (const auto& pub : {key_->key_line(), key_->pub_file_base64()}) {
        SCOPED_TRACE((legacy ? "legacy " : "prehashed ") + sig.substr(0, 12) + " " + pub);
        auto verified = verify(message, sig, pub);
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(*verified, "timestamp:0\tfile:package");
      }
    }
  }
}

TEST_F(MinisignVerify, RefusesWhatDoesNotMatch) {
  const std::string message = "the update package";
  for (bool legacy : {false, true}) {
    const std::string good = key_->sign(message, legacy);
    struct Case {
      const char* what;
      std::string message, signature, key, error;
    };
    std::vector<Case> cases = {
        {"another key's signature", message, other_->sign(message, legacy), key_->key_line(),
         "the signature was made with another key"},
        {"checked against another key", message, good, other_->key_line(),
         "the signature was made with another key"},
        {"tampered message", message + ".", good, key_->key_line(),
         "the signature does not match the data"},
        {"empty message", "", good, key_->key_line(), "the signature does not match the data"},
        {"flipped signature bit", message, flip_bit(good, 1, 20), key_->key_line(),
         "the signature does not match the data"},
        {"edited trusted comment", message,
         replace_line(good, 2, "trusted comment: timestamp:0\tfile:other"), key_->key_line(),
         "the trusted comment does not match its signature"},
        {"flipped global signature bit", message, flip_bit(good, 3, 5), key_->key_line(),
         "the trusted comment does not match its signature"},
        {"same key id, other key bytes", message, good,
         base64_encode(base64_decode(key_->key_line())->substr(0, 10) +
                       base64_decode(other_->key_line())->substr(10)),
         "the signature does not match the data"},
        {"no trusted comment", message, replace_line(good, 2, "comment: x"), key_->key_line(),
         "invalid signature file"},
        {"three lines", message, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         key_->key_line(), "invalid signature file"},
        {"not a signature", message, "hello", key_->key_line(), "invalid signature file"},
        {"empty signature", message, "", key_->key_line(), "invalid signature file"},
        {"no key", message, good, "", "no public key is configured"},
        {"not a key", message, good, "not base64!", "invalid public key"},
        {"truncated key", message, good, key_->key_line().substr(0, 40), "invalid public key"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (legacy ? " (legacy)" : " (prehashed)"));
      auto verified = verify(c.message, c.signature, c.key);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), c.error);
    }
  }
}

TEST_F(MinisignVerify, AnUnreadableFileFailsWithTheSystemsText) {
  for (bool legacy : {false, true}) {
    // The signature and key are good, so the missing file is the only possible cause of the
    // failure.
    auto verified =
        minisign_verify_file(dir_->path() / "missing", key_->sign("x", legacy), key_->key_line());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(),
              "cannot read the signed file: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace trevane::platform
