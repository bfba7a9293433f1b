/*
 * Runs the updater against a loopback HTTP server, with packages signed by the real minisign tool.
 * A test scripts the server through answer_check and serve_package, lets check_for_update turn the
 * reply into an offer, and gives that offer, or one made by hand, to download_and_install together
 * with a throwaway executable. Keys are made once for the suite, while the server, state and
 * configuration are new for each test. A successful install must replace the file as a whole; a
 * refused one must leave its content and folder as they were.
 */
#include "shell/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "minisign_tool.hpp"
#include "test_support.hpp"

namespace trevane::shell {
namespace {

using nlohmann::json;
using testing::MinisignKey;

// The update endpoint and the package download on loopback, answering what the test scripts.
class UpdateServer {
 public:
  // The handlers are registered and the port is bound before the thread starts, so base() gives a
  // usable address as soon as construction ends. Requests are handled on the server's threads,
  // which is why each handler takes the mutex before touching the scripted answers.
  UpdateServer() {
    server_.Get(R"(/update/([^/]+)/([^/]+)/([^/]+))", [this](const auto& req, auto& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      res.status = check_status_;
      // A 204 reply carries no body, so none is set.
      if (check_status_ != 204) res.set_content(check_body_, "application/json");
    });
    server_.Get("/package", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex_);
      res.status = package_status_;
      res.set_content(package_, "application/octet-stream");
    });
    // Closing each connection lets stop() return at once instead of waiting out keep-alive.
    server_.set_post_routing_handler(
        [](const auto&, auto& res) { res.set_header("Connection", "close"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listening loop starts would be missed, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread leaves its listening loop only after stop(), so joining first would never end. Both
  // happen before the members the handlers use are destroyed.
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes effect from the next request on and stays until changed, so a loop over cases can script
  // the same server again and again.
  void answer_check(int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    check_status_ = status;
    check_body_ = std::move(body);
  }
  void serve_package(std::string bytes, int status = 200) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    package_status_ = status;
  }
  // Returns a copy made under the lock, which the test can examine while the server goes on
  // running.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  // Until a test scripts something else, the server says that there is no update.
  int check_status_ = 204;
  std::string check_body_;
  int package_status_ = 200;
  std::string package_;
  std::vector<std::string> requests_;
};

// An address that refuses connections: a loopback port bound once, then closed.
std::string closed_address() {
  // The port number is left at 0, so the system picks a free one and getsockname reads it back.
  // The socket never listens and is closed at once, so a connection to that port is refused rather
  // than left waiting.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The server, state and configuration are plain members, and GoogleTest creates a new fixture
// object for each test, so scripted answers and changed settings do not carry over. The keys are
// static because generating them runs an external program.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir();
    key_ = new MinisignKey(keys_->path(), "release");
    other_ = new MinisignKey(keys_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
  }

  // Starts from a complete configuration and redirects only the endpoint and the key. The
  // placeholders are kept, so the tests also cover how they are filled in.
  void SetUp() override {
    auto built = build_app_config(Settings::compiled_in());
    ASSERT_TRUE(built) << built.error();
    config_ = *built;
    config_.updater_endpoint = server_.base() + "/update/{{target}}/{{arch}}/{{current_version}}";
    config_.updater_pubkey = key_->key_line();
  }

  // A signature whose trusted comment names `version`, as releases are signed.
  static std::string sign_release(std::string_view package, std::string_view version = "1.0.3",
                                  bool legacy = false) {
    // For 1.0.3 the comment reads "version:1.0.3 file:trevane-1.0.3". The install compares the
    // version named there with the offered one, so a test that offers another version must pass it
    // here too.
    return key_->sign(package, legacy,
                      "version:" + std::string(version) + " file:trevane-" + std::string(version));
  }

  std::string offer_json(std::string_view version, const std::string& signature = "") {
    // Without a signature argument the offer is signed for the bytes "new build" as version 1.0.3,
    // whatever `version` says. That is enough for tests of the check alone; one that installs must
    // serve matching bytes and version.
    return json{{"version", version},
                {"notes", "Smoother transitions"},
                {"pub_date", "2025-03-01T12:00:00Z"},
                {"url", server_.base() + "/package"},
                {"signature", signature.empty() ? sign_release("new build") : signature}}
        .dump();
  }

  static inline testing::TempDir* keys_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  std::shared_ptr<const AppState> state_ = testing::make_state();
  UpdateServer server_;
  AppConfig config_;
};

TEST_F(Updater, NoUpdateWhenTheEndpointAnswers204) {
  server_.answer_check(204);
  auto offer = check_for_update(*state_, config_);
  ASSERT_TRUE(offer) << offer.error();
  // The result has two layers: the outer one holds an error if the check failed, and the inner
  // optional is empty when the check worked but found nothing newer.
  EXPECT_EQ(*offer, std::nullopt);
  // Comparing the whole list also proves that the check sent exactly one request.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/update/linux/x86_64/1.0.2"});
}

TEST_F(Updater, OffersANewerVersion) {
  std::string signature = sign_release("new build");
  server_.answer_check(200, offer_json("1.0.3", signature));
  auto offer = check_for_update(*state_, config_);
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  // The first star unwraps the result and the second the optional, both asserted above.
  const UpdateOffer& o = **offer;
  EXPECT_EQ(o.version, "1.0.3");
  EXPECT_EQ(o.current_version, "1.0.2");
  EXPECT_EQ(o.date, "2025-03-01T12:00:00Z");
  EXPECT_EQ(o.body, "Smoother transitions");
  EXPECT_EQ(o.url, server_.base() + "/package");
  EXPECT_EQ(o.signature, signature);
  // Comparing the whole object shows that the page is given neither the download address nor the
  // signature.
  EXPECT_EQ(offer_to_page_json(o), (json{{"version", "1.0.3"},
                                         {"currentVersion", "1.0.2"},
                                         {"date", "2025-03-01T12:00:00Z"},
                                         {"body", "Smoother transitions"}}));
}

TEST_F(Updater, ComparesVersionsBySemanticVersionOrder) {
  struct Case {
    const char* offered;
    std::optional<std::string> expected;  // the offered version, or none when not newer
  };
  // Build metadata does not count in the ordering, so 1.0.2+build.7 equals the running 1.0.2 and
  // is not offered, yet 2.0.0+build.5 keeps its suffix in the reported version. A leading v is
  // accepted and dropped. 1.0.10 is newer because 10 is greater than 2, although as text it would
  // sort first.
  for (const auto& [offered, expected] : std::vector<Case>{
           {"1.0.2", std::nullopt},
           {"1.0.1", std::nullopt},
           {"0.9.10", std::nullopt},
           {"1.0.2-rc.1", std::nullopt},  // a pre-release of the running version is older
           {"1.0.2+build.7", std::nullopt},
           {"1.0.3-beta.1", "1.0.3-beta.1"},
           {"1.0.10", "1.0.10"},  // numbers, not text
           {"1.1.0", "1.1.0"},
           {"2.0.0+build.5", "2.0.0+build.5"},
           {"v1.0.3", "1.0.3"},
       }) {
    SCOPED_TRACE(offered);
    server_.answer_check(200, offer_json(offered));
    auto offer = check_for_update(*state_, config_);
    ASSERT_TRUE(offer) << offer.error();
    // Maps the optional offer to an optional version, so "no offer" and "this version" can be
    // compared with one expectation.
    EXPECT_EQ(offer->transform([](const UpdateOffer& o) { return o.version; }), expected);
  }
}

TEST_F(Updater, RefusesUnusableReplies) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // Drops one field from an otherwise good offer, so the error can only be about that field.
  auto without = [&](const char* key) {
    json offer = json::parse(offer_json("1.0.3"));
    offer.erase(key);
    return offer.dump();
  };
  json file_url = json::parse(offer_json("1.0.3"));
  file_url["url"] = "file:///etc/passwd";
  // A status other than success is reported before the body is looked at: the 404 case has a valid
  // JSON object and still fails on its status. The array case is valid JSON too, but an offer has
  // to be an object.
  for (const auto& c : std::vector<Case>{
           {500, "", "Update check failed: the update server answered 500"},
           {404, "{}", "Update check failed: the update server answered 404"},
           {200, "<html>", "Update check failed: the update server's reply is not a JSON object"},
           {200, "[]", "Update check failed: the update server's reply is not a JSON object"},
           {200, without("signature"),
            "Update check failed: the update server's reply has no signature"},
           {200, without("url"), "Update check failed: the update server's reply has no url"},
           {200, without("version"),
            "Update check failed: the update server's reply has no version"},
           {200, offer_json("latest"), "Update check failed: latest is not a semantic version"},
           {200, offer_json("1.1"), "Update check failed: 1.1 is not a semantic version"},
           {200, file_url.dump(),
            "Update check failed: the update's download address is not an http(s) URL"},
       }) {
    SCOPED_TRACE(c.body);
    server_.answer_check(c.status, c.body);
    auto offer = check_for_update(*state_, config_);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), c.error);
  }
}

TEST_F(Updater, AnOversizedReplyFailsTheCheckUnread) {
  Settings settings = Settings::compiled_in();
  // The limit is 1 MiB, and the reply starts with 2 MiB of spaces, which JSON allows before the
  // object. The limit belongs to the state's settings, so this test makes a state of its own
  // instead of using the fixture's.
  settings.max_reply_bytes = std::size_t(1) << 20;
  auto state = testing::make_state(settings);
  // Valid JSON past the bound: read whole, it would be an offer.
  server_.answer_check(200, std::string(std::size_t(2) << 20, ' ') + offer_json("1.0.3"));
  auto offer = check_for_update(*state, config_);
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "Update check failed: reply too large (more than 1 MiB)");
}

TEST_F(Updater, UnreachableEndpointFailsTheCheck) {
  config_.updater_endpoint = closed_address() + "/update/{{target}}/{{arch}}/{{current_version}}";
  auto offer = check_for_update(*state_, config_);
  ASSERT_FALSE(offer);
  // Only the start of the text is compared, because the system's reason for the failure follows
  // it.
  EXPECT_TRUE(offer.error().starts_with("Update check failed: error sending request for url (" +
                                        update_url(config_) + ")"))
      << offer.error();
}

// Builds an offer without going through check_for_update, so the install tests can pass in
// addresses, signatures and versions that the check would have turned down.
UpdateOffer offer_for(std::string url, std::string signature) {
  return UpdateOffer{.version = "1.0.3",
                     .current_version = "1.0.2",
                     .date = "",
                     .body = "",
                     .url = std::move(url),
                     .signature = std::move(signature)};
}

// The installed executable in a folder of its own.
struct Installed {
  // `dir` must stay declared before `exe`, whose initializer uses it. The folder starts with one
  // file, so anything else found there later was left by the install.
  testing::TempDir dir;
  std::filesystem::path exe = dir / "trevane";
  // The mode is set after writing, because the mode a file is created with is narrowed by the
  // process's umask.
  explicit Installed(mode_t mode) {
    testing::write_file(exe, "old build");
    ::chmod(exe.c_str(), mode);
  }
  mode_t mode() const {
    struct stat info {};
    ::stat(exe.c_str(), &info);
    // The mask removes the file type and keeps the permission bits: a regular file's 0100755
    // becomes 0755.
    return info.st_mode & 07777;
  }
  // The inode number tells a file that was rewritten in place, which keeps its number, from a new
  // one moved to the same name.
  ino_t inode() const {
    struct stat info {};
    ::stat(exe.c_str(), &info);
    return info.st_ino;
  }
  // The order of a directory listing is unspecified, which does not matter while the expected
  // result is a single name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(Updater, InstallsASignedPackageAtomically) {
  // The literal is split after \x7f because the E of "ELF" is a hexadecimal digit and would be
  // read as part of the escape. The length of 14 counts the 9 characters of "new build", the zero
  // byte, 0x7f and "ELF".
  const std::string package = std::string(
                                  "new build\0\x7f"
                                  "ELF",
                                  14) +
                              std::string(100000, 'z');
  for (bool legacy : {false, true}) {
    // Using two modes shows that the new file takes over the old one's permissions instead of
    // getting a fixed set.
    for (mode_t mode : {mode_t(0755), mode_t(0700)}) {
      // The trace prints the mode in decimal: 0755 appears as 493 and 0700 as 448.
      SCOPED_TRACE(std::string(legacy ? "legacy" : "prehashed") + " mode " + std::to_string(mode));
      Installed installed(mode);
      server_.serve_package(package);
      server_.answer_check(200, offer_json("1.0.3", sign_release(package, "1.0.3", legacy)));
      auto offer = check_for_update(*state_, config_);
      ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());

      std::ifstream running(installed.exe, std::ios::binary);  // the image a running process holds
      // The open stream keeps the old inode in use after the file is replaced. Its number
      // therefore cannot be given to the new file, which makes the comparison below reliable.
      ino_t before = installed.inode();
      auto done = download_and_install(*state_, config_, **offer, installed.exe);
      ASSERT_TRUE(done) << done.error();

      EXPECT_EQ(testing::read_file(installed.exe), package);
      EXPECT_EQ(installed.mode(), mode);
      EXPECT_NE(installed.inode(), before);  // a new file renamed into place, not rewritten
      // Reads through the stream opened before the install: the old content must still be there in
      // full, as a running program needs its image.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old build");
      // Also shows that no temporary file is left next to the executable.
      EXPECT_EQ(installed.files(), std::vector<std::string>{"trevane"});
    }
  }
}

TEST_F(Updater, InstallsThroughASymbolicLink) {
  Installed installed(0755);
  auto link = installed.dir / "current";
  std::filesystem::create_symlink(installed.exe, link);
  server_.serve_package("new build");
  UpdateOffer offer = offer_for(server_.base() + "/package", sign_release("new build"));
  auto done = download_and_install(*state_, config_, offer, link);
  ASSERT_TRUE(done) << done.error();
  // A rename onto the given path itself would have turned the link into a regular file and left
  // the real executable old. The link must survive and its target must change.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::read_file(installed.exe), "new build");
}

TEST_F(Updater, RefusedInstallsLeaveTheExecutableAsItWas) {
  const std::string package = "new build";
  struct Case {
    const char* what;
    std::string served;  // the bytes the download answers
    int status;
    std::string signature;
    std::string pubkey;
    std::string url;
    std::string error;
  };
  std::string good_url = server_.base() + "/package";
  std::string good_signature = sign_release(package);
  std::string unreachable = closed_address() + "/package";
  // Each case spoils one part of a good install, and the start of the error names the stage that
  // stopped it: the configuration or address, the download, or the signature. Packages signed here
  // without a release comment name no version, yet the expected error is about the signature, so
  // the signature has to be checked before the version in its comment is considered.
  for (const auto& c : std::vector<Case>{
           {"signature of other bytes", package, 200, key_->sign("other build"), key_->key_line(),
            good_url,
            "Update signature verification failed: the signature does not match the data"},
           {"tampered package", package + "!", 200, good_signature, key_->key_line(), good_url,
            "Update signature verification failed: the signature does not match the data"},
           {"signed with another key", package, 200, other_->sign(package), key_->key_line(),
            good_url,
            "Update signature verification failed: the signature was made with another key"},
           {"configured with another key", package, 200, good_signature, other_->key_line(),
            good_url,
            "Update signature verification failed: the signature was made with another key"},
           {"no signature", package, 200, "", key_->key_line(), good_url,
            "Update signature verification failed: invalid signature file"},
           {"no key configured", package, 200, good_signature, "", good_url,
            "Update failed: no key to verify updates with is configured"},
           {"download answers 404", package, 404, good_signature, key_->key_line(), good_url,
            "Update download failed: the server answered 404"},
           {"not a web address", package, 200, good_signature, key_->key_line(), "file:///bin/sh",
            "Update failed: the download address is not an http(s) URL"},
       }) {
    SCOPED_TRACE(c.what);
    Installed installed(0755);
    server_.serve_package(c.served, c.status);
    // Set in every case, so a key changed by one case does not reach the next.
    config_.updater_pubkey = c.pubkey;
    UpdateOffer offer = offer_for(c.url, c.signature);
    auto done = download_and_install(*state_, config_, offer, installed.exe);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // The content, the mode and the folder listing together show that nothing was written, even
    // temporarily left behind, by the refused install.
    EXPECT_EQ(testing::read_file(installed.exe), "old build");
    EXPECT_EQ(installed.mode(), 0755u);
    EXPECT_EQ(installed.files(), std::vector<std::string>{"trevane"});
  }
}

TEST_F(Updater, InstallsOnlyAPackageSignedForTheOfferedNewerVersion) {
  const std::string package = "new build";
  struct Case {
    const char* offered;
    std::string trusted_comment;
    std::string error;  // empty: installed
  };
  // The signed version is read from the trusted comment's fields, separated by spaces or tabs.
  // "versions:" is another field, and "version: 1.0.3" has an empty value, so both count as naming
  // none. The signed and offered versions must match in full: 1.0.3+build.2 is refused for 1.0.3
  // although they rank equal. An offer of 99.0.0 cannot carry a package signed as 1.0.1. The last
  // two cases match their signatures but are not newer than the running 1.0.2, so the install
  // compares versions itself.
  for (const auto& c : std::vector<Case>{
           {"1.0.3", "version:1.0.3 file:trevane-1.0.3", ""},
           {"1.0.3", "timestamp:1700000000\tfile:trevane-1.0.3\thashed\tversion:1.0.3", ""},
           {"99.0.0", "version:1.0.1 file:trevane-1.0.1",
            "Update refused: the package is signed as version 1.0.1, not 99.0.0"},
           {"1.0.3", "version:1.0.3+build.2 file:trevane-1.0.3",
            "Update refused: the package is signed as version 1.0.3+build.2, not 1.0.3"},
           {"1.0.3", "timestamp:0\tfile:package", "Update refused: the signature names no version"},
           {"1.0.3", "versions:1.0.3", "Update refused: the signature names no version"},
           {"1.0.3", "version:1.0.3 version:1.0.1",
            "Update refused: the signature names more than one version"},
           {"1.0.3", "version:v1.0.3",
            "Update refused: the signed version v1.0.3 is not a semantic version"},
           {"1.0.3", "version: 1.0.3", "Update refused: the signature names no version"},
           {"1.0.2", "version:1.0.2 file:trevane-1.0.2",
            "Update refused: version 1.0.2 is not newer than 1.0.2"},
           {"1.0.1", "version:1.0.1 file:trevane-1.0.1",
            "Update refused: version 1.0.1 is not newer than 1.0.2"},
       }) {
    SCOPED_TRACE(std::string(c.offered) + " " + c.trusted_comment);
    Installed installed(0755);
    server_.serve_package(package);
    UpdateOffer offer =
        offer_for(server_.base() + "/package", key_->sign(package, false, c.trusted_comment));
    // offer_for fills in 1.0.3, so the case's own version replaces it before the install.
    offer.version = c.offered;
    auto done = download_and_install(*state_, config_, offer, installed.exe);
    // An empty expected error stands for success, so installed and refused cases go through the
    // same checks.
    EXPECT_EQ(done ? "" : done.error(), c.error);
    EXPECT_EQ(testing::read_file(installed.exe), c.error.empty() ? package : "old build");
    EXPECT_EQ(installed.files(), std::vector<std::string>{"trevane"});
  }
}

TEST_F(Updater, UnreachableDownloadOrMissingExecutableChangesNothing) {
  Installed installed(0755);
  // The signature is good, so the refused connection is the only thing that can stop this install.
  UpdateOffer offer = offer_for(closed_address() + "/package", sign_release("new build"));
  auto done = download_and_install(*state_, config_, offer, installed.exe);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Update download failed: error sending request for url ("))
      << done.error();
  EXPECT_EQ(testing::read_file(installed.exe), "old build");

  server_.serve_package("new build");
  // The same offer now has a working download and a matching signature, so what fails is finding
  // the file to replace.
  offer.url = server_.base() + "/package";
  auto missing = download_and_install(*state_, config_, offer, installed.dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Update install failed: cannot find "))
      << missing.error();
  // Nothing may appear under the name "gone" either: a missing executable is an error, not a
  // request for a fresh install.
  EXPECT_EQ(installed.files(), std::vector<std::string>{"trevane"});
}

}  // namespace
}  // namespace trevane::shell
