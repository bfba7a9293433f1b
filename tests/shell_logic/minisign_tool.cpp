/*
 * Runs the minisign program to make key pairs and signatures, passing data through files in the
 * key's folder. A command that fails throws, so a test cannot go on with a missing key.
 */
#include "minisign_tool.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/base64.hpp"
#include "test_support.hpp"

namespace trevane::testing {
namespace {

// Input comes from /dev/null so that a prompt cannot hang the tests.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& folder, std::string_view name)
    : folder_(folder), secret_(folder / (std::string(name) + ".key")) {
  auto pub = folder / (std::string(name) + ".pub");
  run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(secret_));
  pub_file_ = read_file(pub);
}

std::string MinisignKey::key_line() const {
  // Skips the untrusted comment on the first line.
  auto start = pub_file_.find('\n') + 1;
  return pub_file_.substr(start, pub_file_.find('\n', start) - start);
}

std::string MinisignKey::pub_file_base64() const {
  return platform::base64_encode(pub_file_);
}

std::string MinisignKey::sign(std::string_view message, bool legacy,
                              std::string_view trusted_comment) const {
  // Each call overwrites both files; earlier signatures stay usable because their text was
  // returned.
  auto file = folder_ / "message";
  auto signature = folder_ / "message.minisig";
  write_file(file, message);
  // The trusted comment must not contain a single quote, which would end the shell quoting.
  run(std::string("minisign -S -W") + (legacy ? " -l" : "") + " -s " + quoted(secret_) + " -m " +
      quoted(file) + " -x " + quoted(signature) + " -t '" + std::string(trusted_comment) + "'");
  return read_file(signature);
}

}  // namespace trevane::testing
