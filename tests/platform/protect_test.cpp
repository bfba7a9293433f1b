#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/protect.hpp"
#include "test_support.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;

TEST(Protect, RoundTripWithAPrivateKeyMadeOnFirstUse) {
  testing::UserFolders user;
  const auto folders = user.folders();
  auto key = user.data_dir() / "user-secret.key";
  EXPECT_FALSE(
      platform::unprotect_for_user(folders, "anything at all, long enough to be a box ....."));
  EXPECT_FALSE(fs::exists(key));  // revealing never makes a key

  auto sealed = platform::protect_for_user(folders, "tok-123 ü");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
  EXPECT_EQ(platform::unprotect_for_user(folders, *sealed), "tok-123 ü");

  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);

  // Sealing twice gives different bytes (fresh nonce), both readable.
  auto again = platform::protect_for_user(folders, "tok-123 ü");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(platform::unprotect_for_user(folders, *again), "tok-123 ü");
}

TEST(Protect, AnotherUsersBoxOrDamagedBytesDoNotOpen) {
  std::string sealed;
  {
    testing::UserFolders other_user;
    sealed = platform::protect_for_user(other_user.folders(), "secret").value();
  }
  testing::UserFolders user;
  const auto folders = user.folders();
  ASSERT_TRUE(platform::protect_for_user(folders, "mine"));  // this user's own key
  EXPECT_FALSE(platform::unprotect_for_user(folders, sealed));
  auto own = platform::protect_for_user(folders, "secret").value();
  own.back() ^= 1;
  EXPECT_FALSE(platform::unprotect_for_user(folders, own));
  EXPECT_FALSE(platform::unprotect_for_user(folders, ""));
  EXPECT_FALSE(platform::unprotect_for_user(folders, "plain-token"));
}

// Callers racing to make the first key all end up with the same one.
TEST(Protect, FirstUseFromManyThreadsAgreesOnOneKey) {
  testing::UserFolders user;
  const auto folders = user.folders();
  std::vector<std::string> sealed(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back(
        [&, i] { sealed[i] = platform::protect_for_user(folders, "s").value_or(""); });
  for (auto& t : threads) t.join();
  for (const auto& box : sealed) EXPECT_EQ(platform::unprotect_for_user(folders, box), "s");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(user.data_dir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary key files left behind
}

TEST(Protect, AKeyFileOthersCanReadIsRefused) {
  testing::UserFolders user;
  const auto folders = user.folders();
  ASSERT_TRUE(platform::protect_for_user(folders, "s"));
  fs::permissions(user.data_dir() / "user-secret.key", fs::perms::others_read,
                  fs::perm_options::add);
  auto sealed = platform::protect_for_user(folders, "s");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().find("key file"), std::string::npos) << sealed.error();
}

TEST(Protect, WithoutADataFolderProtectionFails) {
  const platform::AppFolders folders;  // none could be determined
  auto sealed = platform::protect_for_user(folders, "s");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "Could not determine local data directory");
}

}  // namespace
}  // namespace trevane
