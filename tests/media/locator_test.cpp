/*
 * Checks where the media code looks for ffmpeg and ffprobe, and when it reports them as ready.
 * Each test puts empty files, scripts or folders into temporary directories, then compares the
 * path found for one tool with the status reported for both. Lookup reads `places` while status
 * goes through `state`, so a test that swaps the first must rebuild the second.
 */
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
  Places with_system_folders(Places places) {
    // Replaces the real system folders, so tools installed on the test machine cannot change a
    // result.
    places.tool_dirs = {system_a.path(), system_b.path()};
    return places;
  }
  // The payload is JSON text, hence the quotes inside the expected strings.
  std::string status() { return invoke(state, "check_ffmpeg_status").payload; }
  std::string find(std::string_view tool) { return media::find_ffmpeg_binary(places, tool); }

  testing::UserFolders folders;
  testing::TempDir system_a, system_b;
  // Must stay below the folders and above `state`: members initialise in declaration order, and
  // each initialiser here uses earlier ones.
  Places places = with_system_folders(folders.places());
  std::shared_ptr<const AppState> state = testing::make_state(places);
};

TEST_F(LocatorTest, DefaultsAreTheAppBinDirThenTheSystemFolders) {
  EXPECT_EQ(Places{}.tool_dirs, (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
  EXPECT_EQ(Places::of_process("com.holmquarry.trevane").tool_dirs,
            (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
  EXPECT_EQ(media::app_bin_dir(folders.folders()).value(), folders.bin_dir());
  EXPECT_FALSE(fs::exists(folders.bin_dir()));  // looking never creates it
}

// Files appear from the lowest priority to the highest, so each new one must displace the previous
// answer.
TEST_F(LocatorTest, CandidatesInOrderThenTheBareName) {
  EXPECT_EQ(find("ffmpeg"), "ffmpeg");
  EXPECT_EQ(status(), "\"missing\"");

  testing::write_file(system_b / "ffmpeg", "");
  EXPECT_EQ(find("ffmpeg"), (system_b / "ffmpeg").string());
  testing::write_file(system_a / "ffmpeg", "");
  EXPECT_EQ(find("ffmpeg"), (system_a / "ffmpeg").string());
  fs::create_directories(folders.bin_dir());
  testing::write_file(folders.bin_dir() / "ffmpeg", "");
  EXPECT_EQ(find("ffmpeg"), (folders.bin_dir() / "ffmpeg").string());
  EXPECT_EQ(status(), "\"missing\"");  // no ffprobe anywhere

  // Each tool from its own place is enough.
  testing::write_file(system_b / "ffprobe", "");
  EXPECT_EQ(status(), "\"ready\"");
}

TEST_F(LocatorTest, AnyEntryCountsEvenAFolder) {
  // Existence alone decides: a folder named ffprobe wins, and the empty ffmpeg file is enough.
  fs::create_directories(folders.bin_dir() / "ffprobe");
  testing::write_file(system_a / "ffmpeg", "");
  EXPECT_EQ(find("ffprobe"), (folders.bin_dir() / "ffprobe").string());
  EXPECT_EQ(status(), "\"ready\"");
}

// A copy only on the program search path counts as missing, so the private one is installed.
TEST_F(LocatorTest, ToolsOnlyOnThePathCountAsMissing) {
  testing::TempDir on_path;
  testing::write_script(on_path / "ffmpeg", "");
  testing::write_script(on_path / "ffprobe", "");
  testing::ScopedEnv path("PATH", on_path.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(status(), "\"missing\"");
  // The bare name is also the answer when nothing was found, so it does not prove the tool exists.
  EXPECT_EQ(find("ffprobe"), "ffprobe");
}

TEST_F(LocatorTest, WithoutALocalDataFolderTheSystemFoldersStillCount) {
  places = with_system_folders(Places{});  // no user folders could be determined
  state = testing::make_state(places);
  testing::write_file(system_a / "ffmpeg", "");
  testing::write_file(system_a / "ffprobe", "");
  EXPECT_EQ(status(), "\"ready\"");
  EXPECT_EQ(media::app_bin_dir(places.folders).error(), "Could not determine local data directory");
}

}  // namespace
}  // namespace trevane
