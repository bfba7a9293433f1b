#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/opener.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me && state == "Z") ++zombies;
  }
  return zombies;
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

class OpenerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

// The opener gets the path as its one argument, and the call does not wait for it: the fake
// opener only finishes after the test has seen the call return.
TEST_F(OpenerTest, StartsTheOpenerWithThePathAndDoesNotWait) {
  auto script = dir / "opener";
  testing::write_file(script,
                      "#!/bin/sh\n"
                      "printf '%s|' \"$#\" \"$@\" > \"$0.args\"\n"
                      "while [ ! -e \"$0.go\" ]; do sleep 0.01; done\n"
                      "touch \"$0.done\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto opened = platform::open_in_file_manager(script.string(), "/no such/folder's name");
  ASSERT_TRUE(opened) << opened.error();
  testing::write_file(dir / "opener.go", "");
  ASSERT_TRUE(wait_for_file(dir / "opener.done"));
  EXPECT_EQ(testing::read_file(dir / "opener.args"), "1|/no such/folder's name|");

  // Once it has ended it is reaped: no zombie stays behind.
  int zombies = 1;
  for (int i = 0; i < 500 && (zombies = zombie_children()) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zombies, 0);
}

TEST_F(OpenerTest, AnOpenerThatCannotStartIsAnError) {
  auto opened = platform::open_in_file_manager((dir / "missing-opener").string(), "/tmp");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace trevane
