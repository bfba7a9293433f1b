#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "answer_printer.hpp"
#include "call_faults.hpp"
#include "platform/base64.hpp"
#include "storage/credentials.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;

class CredentialsTest : public ::testing::Test {
 protected:
  Answer save(const json& args) { return testing::invoke(state, "save_credentials", args); }
  Answer load() { return testing::invoke(state, "load_credentials"); }
  fs::path file() const { return folders.config_dir() / "credentials.json"; }
  json stored() const { return json::parse(testing::read_file(file())); }

  testing::UserFolders folders;
  std::shared_ptr<const AppState> state = testing::make_state(folders.places());
};

TEST_F(CredentialsTest, FreshMachineLoadsNothing) {
  EXPECT_EQ(load(), (Answer{true, R"({"auth_token":null,"fal_key":null})"}));
  EXPECT_TRUE(fs::is_directory(folders.config_dir()));
}

// The stored token is protected: base64 text that is not the token, readable back only here.
TEST_F(CredentialsTest, TokenIsStoredProtectedAndReadsBack) {
  const std::string token = "eyJhbGciOi.token-with-\"quotes\"-and-é";
  ASSERT_EQ(save({{"authToken", token}, {"falKey", nullptr}}), (Answer{true, "null"}));

  std::string text = testing::read_file(file());
  auto value = stored();
  std::string protected_token = value["auth_token"];
  EXPECT_EQ(text, "{\n  \"auth_token\": \"" + protected_token + "\",\n  \"fal_key\": null\n}");
  EXPECT_EQ(text.find("token-with"), std::string::npos);
  EXPECT_TRUE(platform::base64_decode(protected_token).has_value());
  EXPECT_TRUE(protected_token.ends_with("="));  // padded standard base64

  EXPECT_EQ(load(), (Answer{true, json({{"auth_token", token}, {"fal_key", nullptr}}).dump()}));

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CredentialsTest, EverySaveReplacesBothMembers) {
  ASSERT_TRUE(save({{"authToken", "t"}, {"falKey", "f"}}).ok);
  EXPECT_EQ(load(), (Answer{true, R"({"auth_token":"t","fal_key":"f"})"}));
  ASSERT_TRUE(save(json::object()).ok);  // sign-out
  EXPECT_EQ(testing::read_file(file()), "{\n  \"auth_token\": null,\n  \"fal_key\": null\n}");
  EXPECT_EQ(load(), (Answer{true, R"({"auth_token":null,"fal_key":null})"}));
}

// Values that are not this user's protected form are answered as they are stored: a token in
// plain text, or one protected for another user.
TEST_F(CredentialsTest, UnprotectedValuesLoadUnchanged) {
  std::string other_users;
  {
    testing::UserFolders other;
    other_users = storage::protect_value(other.folders(), "theirs").value();
  }
  ASSERT_TRUE(save({{"authToken", "mine"}}).ok);  // this user has a key too
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"auth_token": "plain-token", "fal_key": null})",
       R"({"auth_token":"plain-token","fal_key":null})"},
      {R"({"auth_token": ")" + other_users + R"("})",
       R"({"auth_token":")" + other_users + R"(","fal_key":null})"},
      {R"({"fal_key": "Zm9v", "other": [[1]]})", R"({"auth_token":null,"fal_key":"Zm9v"})"},
      {"{}\n", R"({"auth_token":null,"fal_key":null})"},
  };
  for (const auto& [content, answer] : cases) {
    testing::write_file(file(), content);
    EXPECT_EQ(load(), (Answer{true, answer})) << content;
  }
}

TEST_F(CredentialsTest, ReadAndParseFailures) {
  fs::create_directories(folders.config_dir());
  testing::write_file(file(), "{\"auth_token\": 5}");
  auto answer = load();
  EXPECT_EQ(answer, (Answer{false,
                            "Failed to parse credentials: invalid type: integer `5`, "
                            "expected a string at line 1 column 16"}));
  testing::write_file(file(), "{} x");
  EXPECT_TRUE(load().payload.starts_with("Failed to parse credentials: trailing characters"));
  testing::write_file(file(), "{\"auth_token\": \"\xFF\"}");
  EXPECT_EQ(load(), (Answer{false,
                            "Failed to read credentials: stream did not contain valid "
                            "UTF-8"}));
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(load(), (Answer{false, "Failed to read credentials: Is a directory (os error 21)"}));
  EXPECT_EQ(save({{"authToken", "t"}}),
            (Answer{false, "Failed to write credentials: Is a directory (os error 21)"}));
  // A FIFO is refused at once rather than waited on; should the load wait all the same, closing
  // this end of it after a while ends the read and the test.
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  int fifo_end = ::open(file().c_str(), O_RDWR | O_NONBLOCK);
  auto loading = std::async(std::launch::async, [&] { return load(); });
  EXPECT_EQ(loading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::close(fifo_end);
  EXPECT_EQ(loading.get(), (Answer{false, "Failed to read credentials: not a regular file"}));
}

TEST_F(CredentialsTest, FolderAndProtectionFailures) {
  state = testing::make_state(Places{});  // no folders could be determined
  EXPECT_EQ(load(), (Answer{false, "Could not determine config directory"}));
  EXPECT_EQ(save({{"authToken", "t"}}), (Answer{false, "Could not determine config directory"}));
  // A data folder that cannot hold the key: the token is never written in plain text.
  testing::TempDir dir;
  testing::write_file(dir / "file", "");
  Places places = folders.places();
  places.folders.data = dir / "file/com.holmquarry.trevane";
  state = testing::make_state(places);
  auto answer = save({{"authToken", "secret-token"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.payload.starts_with("Failed to serialize credentials: ")) << answer.payload;
  EXPECT_EQ(answer.payload.find("secret-token"), std::string::npos);
  EXPECT_FALSE(fs::exists(file()));
  // Without a token nothing needs protecting.
  EXPECT_EQ(save(json::object()), (Answer{true, "null"}));
}

// A home folder on NFS, FUSE or Ceph refuses to rename without replacing; the first sign-in
// there still makes the key and stores the token.
TEST_F(CredentialsTest, SignInOnAHomeFolderThatRefusesRenamingWithoutReplacing) {
  testing::NoReplaceRefused refused(EINVAL);
  ASSERT_EQ(save({{"authToken", "tok"}}), (Answer{true, "null"}));
  EXPECT_EQ(load(), (Answer{true, R"({"auth_token":"tok","fal_key":null})"}));
  ASSERT_EQ(save({{"authToken", "tok2"}}), (Answer{true, "null"}));
  EXPECT_EQ(load(), (Answer{true, R"({"auth_token":"tok2","fal_key":null})"}));

  std::vector<std::string> data_files;
  for (const auto& e : fs::directory_iterator(folders.data_dir()))
    data_files.push_back(e.path().filename().string());
  EXPECT_EQ(data_files, std::vector<std::string>{"user-secret.key"});
  struct stat info {};
  ASSERT_EQ(::stat((folders.data_dir() / "user-secret.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CredentialsFile, PrettyFormOfProtectedValues) {
  EXPECT_EQ(storage::stored_credentials_to_pretty_json({"QUJD", std::nullopt}),
            "{\n  \"auth_token\": \"QUJD\",\n  \"fal_key\": null\n}");
  EXPECT_EQ(storage::stored_credentials_to_pretty_json({std::nullopt, "a\"b"}),
            "{\n  \"auth_token\": null,\n  \"fal_key\": \"a\\\"b\"\n}");
}

}  // namespace
}  // namespace trevane
