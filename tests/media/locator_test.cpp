#include <gtest/gtest.h>

#include "media/ffmpeg_locator.hpp"
#include "media_fixtures.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using testing::invoke;

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override { media::set_system_tool_dirs({system_a.path(), system_b.path()}); }
  void TearDown() override { media::set_system_tool_dirs({"/usr/local/bin", "/usr/bin"}); }
  std::string status() { return invoke(state, "check_ffmpeg_status").payload; }

  testing::UserFolders folders;
  testing::TempDir system_a, system_b;
  std::shared_ptr<const AppState> state = testing::make_state();
};

TEST_F(LocatorTest, DefaultsAreTheAppBinDirThenTheSystemFolders) {
  media::set_system_tool_dirs({"/usr/local/bin", "/usr/bin"});
  EXPECT_EQ(media::system_tool_dirs(), (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
  EXPECT_EQ(media::app_bin_dir().value(), folders.bin_dir());
  EXPECT_FALSE(fs::exists(folders.bin_dir()));  // looking never creates it
}

TEST_F(LocatorTest, CandidatesInOrderThenTheBareName) {
  EXPECT_EQ(media::find_ffmpeg_binary("ffmpeg"), "ffmpeg");
  EXPECT_EQ(status(), "\"missing\"");

  testing::write_file(system_b / "ffmpeg", "");
  EXPECT_EQ(media::find_ffmpeg_binary("ffmpeg"), (system_b / "ffmpeg").string());
  testing::write_file(system_a / "ffmpeg", "");
  EXPECT_EQ(media::find_ffmpeg_binary("ffmpeg"), (system_a / "ffmpeg").string());
  fs::create_directories(folders.bin_dir());
  testing::write_file(folders.bin_dir() / "ffmpeg", "");
  EXPECT_EQ(media::find_ffmpeg_binary("ffmpeg"), (folders.bin_dir() / "ffmpeg").string());
  EXPECT_EQ(status(), "\"missing\"");  // no ffprobe anywhere

  // Each tool from its own place is enough.
  testing::write_file(system_b / "ffprobe", "");
  EXPECT_EQ(status(), "\"ready\"");
}

TEST_F(LocatorTest, AnyEntryCountsEvenAFolder) {
  fs::create_directories(folders.bin_dir() / "ffprobe");
  testing::write_file(system_a / "ffmpeg", "");
  EXPECT_EQ(media::find_ffmpeg_binary("ffprobe"), (folders.bin_dir() / "ffprobe").string());
  EXPECT_EQ(status(), "\"ready\"");
}

// A copy only on the program search path counts as missing, so the private one is installed.
TEST_F(LocatorTest, ToolsOnlyOnThePathCountAsMissing) {
  testing::TempDir on_path;
  testing::write_script(on_path / "ffmpeg", "");
  testing::write_script(on_path / "ffprobe", "");
  testing::ScopedEnv path("PATH", on_path.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(status(), "\"missing\"");
  EXPECT_EQ(media::find_ffmpeg_binary("ffprobe"), "ffprobe");
}

TEST_F(LocatorTest, WithoutALocalDataFolderTheSystemFoldersStillCount) {
  testing::NoUserFolders none;
  testing::write_file(system_a / "ffmpeg", "");
  testing::write_file(system_a / "ffprobe", "");
  EXPECT_EQ(status(), "\"ready\"");
  EXPECT_EQ(media::app_bin_dir().error(), "Could not determine local data directory");
}

}  // namespace
}  // namespace trevane
