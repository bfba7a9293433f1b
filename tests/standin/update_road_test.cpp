// The app's own updater against the stand-in's update offer: the offer is found, the package
// downloaded and its minisign signature (made with the minisign tool, its trusted comment naming
// the version) verified before the executable is replaced; a package that does not match its
// signature, or an old build signed for another version, is refused.
#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "shell/app_config.hpp"
#include "shell/updater.hpp"
#include "standin_harness.hpp"
#include "test_support.hpp"

namespace trevane::standin::testing {
namespace {

using trevane::testing::read_file;
using trevane::testing::TempDir;
using trevane::testing::write_file;

struct Release {
  std::filesystem::path package;
  std::filesystem::path signature;
};

struct SigningKey {
  std::filesystem::path secret;
  std::string public_key_base64;  // the whole minisign.pub file, base64: the app's setting
};

SigningKey make_key(const TempDir& dir) {
  auto pub = dir / "key.pub", sec = dir / "key.sec";
  if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}).first != 0)
    throw std::runtime_error("minisign -G failed");
  return {sec, platform::base64_encode(read_file(pub))};
}

// Signs a release as the maker does: the trusted comment names the version and the file.
Release sign_release(const TempDir& dir, const SigningKey& key, const std::string& version,
                     const std::string& content) {
  auto package = dir / ("trevane-" + version);
  write_file(package, content);
  if (run({"minisign", "-S", "-W", "-s", key.secret.string(), "-m", package.string(), "-t",
           "version:" + version + " file:" + package.filename().string()})
          .first != 0)
    throw std::runtime_error("minisign -S failed");
  return {package, package.string() + ".minisig"};
}

TEST(UpdateRoad, TheAppInstallsASignedOfferAndRefusesATamperedOrOldOne) {
  TempDir dir;
  auto key = make_key(dir);
  auto release = sign_release(dir, key, "1.1.0", "#!/bin/sh\necho 'trevane 1.1.0'\n");
  auto old = sign_release(dir, key, "1.0.1", "#!/bin/sh\necho 'trevane 1.0.1'\n");
  auto installed = dir / "trevane";
  write_file(installed, "#!/bin/sh\necho 'trevane 1.0.2'\n");
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);

  struct Case {
    const char* name;
    std::string package_content;  // what the stand-in serves as 1.1.0
    std::filesystem::path signature;
    std::string refusal;  // the beginning of the error; empty when it installs
  };
  for (const auto& [name, package_content, signature, refusal] :
       std::vector<Case>{{"tampered", "#!/bin/sh\necho 'not trevane'\n", release.signature,
                          "Update signature verification failed: "},
                         {"old build offered as new", read_file(old.package), old.signature,
                          "Update refused: the package is signed as version 1.0.1, not 1.1.0"},
                         {"genuine", read_file(release.package), release.signature, ""}}) {
    SCOPED_TRACE(name);
    const bool installs = refusal.empty();
    auto served = dir / "served.pkg";
    write_file(served, package_content);
    StandinProcess standin(
        dir / "service", {"--offer-update", "1.1.0:" + served.string() + ":" + signature.string()});
    Settings settings = Settings::compiled_in();
    settings.account_service_url = standin.origin();
    settings.updater_pubkey = key.public_key_base64;
    auto config = shell::build_app_config(settings);
    ASSERT_TRUE(config) << config.error();
    auto state = trevane::testing::make_state(settings);

    auto offer = shell::check_for_update(*state, *config);
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value()) << "1.1.0 is newer than " << config->version;
    EXPECT_EQ((*offer)->version, "1.1.0");

    auto before = read_file(installed);
    auto result = shell::download_and_install(*state, *config, **offer, installed);
    EXPECT_EQ(result.has_value(), installs) << (result ? "" : result.error());
    EXPECT_EQ(read_file(installed), installs ? read_file(release.package) : before);
    if (!installs) {
      EXPECT_TRUE(result.error().starts_with(refusal)) << result.error();
    }
  }
  EXPECT_EQ(run({installed.string()}).second, "trevane 1.1.0\n");
}

}  // namespace
}  // namespace trevane::standin::testing
