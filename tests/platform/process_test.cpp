#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

using platform::run_program;

TEST(RunProgram, CapturesBothStreamsAndTheExitCode) {
  auto run = run_program("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "out");
  EXPECT_EQ(run->stderr_bytes, "err");
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->success());
}

TEST(RunProgram, ArgumentsArriveUnchangedWithoutAShell) {
  const std::vector<std::string> args = {"a b", "it's", "$HOME", "*", "", "\"q\""};
  auto run = run_program("/usr/bin/printf",
                         {"[%s]", args[0], args[1], args[2], args[3], args[4], args[5]});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "[a b][it's][$HOME][*][][\"q\"]");
  EXPECT_TRUE(run->success());
}

// Both pipes filling at once must not deadlock: several megabytes on each, interleaved.
TEST(RunProgram, LargeOutputOnBothStreams) {
  auto run =
      run_program("sh", {"-c",
                         "i=0; while [ $i -lt 40 ]; do head -c 200000 /dev/zero; head -c 200000 "
                         "/dev/zero >&2; i=$((i+1)); done"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes.size(), 8'000'000u);
  EXPECT_EQ(run->stderr_bytes.size(), 8'000'000u);
}

TEST(RunProgram, StandardInputIsClosed) {
  auto run = run_program("cat", {});  // would wait forever on an open terminal or pipe
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "");
  EXPECT_TRUE(run->success());
}

TEST(RunProgram, UnknownProgramIsAnErrorWithTheSystemText) {
  for (std::string program : {"trevane-no-such-program", "/nonexistent/tool"}) {
    auto run = run_program(program, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
  }
}

TEST(RunProgram, ProgramSearchUsesPath) {
  testing::TempDir dir;
  testing::write_file(dir / "hello-tool", "#!/bin/sh\necho found\n");
  std::filesystem::permissions(dir / "hello-tool", std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  auto run = run_program("hello-tool", {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "found\n");
}

TEST(RunProgram, KilledBySignalHasNoExitCode) {
  auto run = run_program("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->exit_code.has_value());
  EXPECT_FALSE(run->success());
}

// A child started while another run is in progress holds no descriptor of that run's pipes
// (which would keep the other run from seeing the end of its output).
TEST(RunProgram, ChildrenInheritNoPipesOfOtherRuns) {
  auto list_fds = [] {
    auto run = run_program("sh", {"-c", "ls /proc/$$/fd"});
    return run ? run->stdout_bytes : run.error();
  };
  std::string alone = list_fds();
  // The other run's child says when it runs (its pipes are open by then) and stays until told.
  testing::TempDir dir;
  const std::string started = (dir / "started").string(), go = (dir / "go").string();
  std::atomic<bool> ended = false;
  std::thread other([&] {
    (void)run_program("sh", {"-c", "touch \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.01; done", "sh",
                             started, go});
    ended = true;
  });
  while (!std::filesystem::exists(started) && !ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ended) << "the other run did not start";
  std::string during = list_fds();
  testing::write_file(go, "");
  other.join();
  EXPECT_EQ(during, alone);
}

}  // namespace
}  // namespace trevane
