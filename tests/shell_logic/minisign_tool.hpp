#pragma once
// Key pairs and signatures made by the real minisign tool, for the signature and updater tests.
#include <filesystem>
#include <string>
#include <string_view>

namespace trevane::testing {

class MinisignKey {
 public:
  // A fresh key pair without a password in `folder`, under the file stem `name`.
  MinisignKey(const std::filesystem::path& folder, std::string_view name);

  const std::string& pub_file() const { return pub_file_; }  // the two-line minisign.pub text
  std::string key_line() const;         // its second line: the usual base64 public key
  std::string pub_file_base64() const;  // the whole file in base64

  // The text of a .minisig file for `message`: prehashed by default, legacy with `legacy`.
  std::string sign(std::string_view message, bool legacy = false,
                   std::string_view trusted_comment = "timestamp:0\tfile:package") const;

 private:
  std::filesystem::path folder_, secret_;
  std::string pub_file_;
};

}  // namespace trevane::testing
