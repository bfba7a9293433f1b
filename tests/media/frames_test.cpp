/*
 * Runs the extract_frames command on two clips and checks the JSON or error text it answers and
 * the files it leaves. The fixture points the application state at a temporary tool folder, where
 * a test puts logging wrappers around the real FFmpeg tools or small scripts in their place. Video
 * clips go through those tools: clip A is probed for its duration and sought near its end, while
 * clip B gives its first frame without a probe. Image clips are copied. The FrameRules tests at
 * the end call the extension, MIME type, duration and seek helpers directly, without the command.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "json/records.hpp"
#include "media/data_uri.hpp"
#include "media/ffmpeg_locator.hpp"
#include "media/frames.hpp"
#include "media_fixtures.hpp"
#include "platform/base64.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every test has its own user folders (no private FFmpeg copy) and its own tool folder.
class FramesTest : public ::testing::Test {
 protected:
  // Replaces the list of tool folders rather than adding to it, so FFmpeg folders the places held
  // before are not searched.
  std::shared_ptr<const AppState> state_with_tool_dirs(std::vector<fs::path> dirs) {
    Places places = folders.places();
    places.tool_dirs = std::move(dirs);
    return testing::make_state(std::move(places));
  }

  // Runs the whole command against the current state, so a test may swap the tool scripts, or the
  // state itself, between two calls.
  testing::Answer extract(const fs::path& a, const fs::path& b, const std::string& out) {
    return testing::invoke(state, "extract_frames",
                           {{"clipA", a.string()}, {"clipB", b.string()}, {"outputDir", out}});
  }
  // The real tools, wrapped so each run's arguments are logged one per line.
  void log_real_tools() {
    // The wrapper prints the tool's name, its arguments and a closing "--", then uses exec, so the
    // real tool's output and exit status reach the command unchanged. The path under /usr/bin is
    // absolute because the fixture empties the program search path.
    for (std::string tool : {"ffmpeg", "ffprobe"})
      testing::write_script(tools / tool, "printf '%s\\n' " + tool + " \"$@\" -- >> \"" +
                                              (tools / "log").string() + "\"\nexec /usr/bin/" +
                                              tool + " \"$@\"\n");
  }
  // Joins the logged lines of a run with blanks and closes the run at "--": the lines "ffprobe",
  // "-v", "error", "--" become "ffprobe -v error". A blank inside an argument looks the same as
  // one between arguments, and lines after the last "--" are dropped.
  std::vector<std::string> logged_runs() {
    std::vector<std::string> runs;
    std::string text = testing::read_file(tools / "log"), run;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line == "--") {
        runs.push_back(run);
        run.clear();
      } else {
        run += (run.empty() ? "" : " ") + line;
      }
    }
    return runs;
  }
  // Stand-ins: `probe` is what ffprobe prints, `ffmpeg` the body of the ffmpeg script, which
  // gets the output path as $last.
  void fake_tools(const std::string& probe, const std::string& ffmpeg) {
    // The text is an argument to '%s', so percent signs and backslashes in it are printed as they
    // are. It stands in single quotes in the script and so must not hold an apostrophe.
    testing::write_script(tools / "ffprobe", "printf '%s' '" + probe + "'\n");
    // The empty loop walks over the script's arguments and leaves the last one, the output path,
    // in $last for the body that follows.
    testing::write_script(tools / "ffmpeg", "for last; do :; done\n" + ffmpeg);
  }

  testing::UserFolders folders;
  testing::TempDir tools, clips;
  // No stray FFmpeg on the program search path either.
  testing::ScopedEnv path{"PATH", "/nonexistent"};
  // Members are initialised in the order they are declared, and this one uses the folders and the
  // tool folder, so it must stay below them.
  std::shared_ptr<const AppState> state = state_with_tool_dirs({tools.path()});
};

// Encodes the bytes on disk at the time of the call, so the file has to exist by then.
std::string file_uri(const fs::path& path, const std::string& mime) {
  return "data:" + mime + ";base64," + platform::base64_encode(testing::read_file(path));
}

// Builds the expected answer from the frame files themselves. It shows that the answer agrees with
// the files, not that they hold the right picture; tests check that separately by colour or by
// comparing bytes.
std::string frames_json(const std::string& a_path, const std::string& b_path,
                        const std::string& a_mime, const std::string& b_mime) {
  return extracted_frames_to_json(
      {a_path, b_path, file_uri(a_path, a_mime), file_uri(b_path, b_mime)});
}

TEST_F(FramesTest, LastFrameOfAAndFirstFrameOfBWithTheListedArguments) {
  log_real_tools();
  // The blanks and the apostrophe would split or break these paths if a command line were put
  // together without quoting.
  auto a = clips / "clip A's take.mp4", b = clips / "clip b.mp4";
  testing::make_colour_clip(a, {"red", "blue"}, 25);
  testing::make_colour_clip(b, {"red", "blue"}, 25);
  // Neither "run one" nor "gen" exists yet, so the command has to create both levels.
  std::string out = (clips / "run one/gen").string();

  auto answer = extract(a, b, out);
  std::string frame_a = out + "/frame_a_last.jpg", frame_b = out + "/frame_b_first.jpg";
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, frames_json(frame_a, frame_b, "image/jpeg", "image/jpeg"));
  // Both clips go from red to blue, so blue shows that the end of A was taken and red the start of
  // B.
  EXPECT_TRUE(testing::is_blue(testing::average_colour(frame_a)));
  EXPECT_TRUE(testing::is_red(testing::average_colour(frame_b)));

  // The clip lasts 2 s, so the seek goes to 2 - 0.05 = 1.950. At 25 frames per second the last
  // frame starts at 1.96, just after that, and one ffmpeg run is enough. The whole list is
  // compared, so an extra run, such as a probe of clip B, would fail the test.
  EXPECT_EQ(logged_runs(), (std::vector<std::string>{
                               "ffprobe -v error -show_entries format=duration -of "
                               "default=noprint_wrappers=1:nokey=1 " +
                                   a.string(),
                               "ffmpeg -hide_banner -y -ss 1.950 -i " + a.string() +
                                   " -frames:v 1 -q:v 2 -update 1 " + frame_a,
                               "ffmpeg -hide_banner -y -i " + b.string() +
                                   " -frames:v 1 -q:v 2 -update 1 " + frame_b,
                           }));
}

// At 10 frames per second the last frame starts 0.1 s before the end, before the seek
// position; the last frame is still the one extracted.
TEST_F(FramesTest, LowFrameRateClipsStillGiveTheirLastFrame) {
  log_real_tools();
  auto a = clips / "slow.mp4";
  testing::make_colour_clip(a, {"red", "blue"}, 10);
  std::string out = (clips / "out").string();
  auto answer = extract(a, a, out);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(testing::is_blue(testing::average_colour(out + "/frame_a_last.jpg")));
  EXPECT_TRUE(testing::is_red(testing::average_colour(out + "/frame_b_first.jpg")));
  auto runs = logged_runs();
  // Stops here on a wrong count, as the lines below index into the list. The four runs are the
  // probe, the seek that finds no frame, the second try for clip A, and clip B.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1], "ffmpeg -hide_banner -y -ss 1.950 -i " + a.string() +
                         " -frames:v 1 -q:v 2 -update 1 " + out + "/frame_a_last.jpg");
  // The second try reads from 3 s before the end and sets no frame limit. With -update 1 every
  // decoded frame overwrites the same file, so the last one remains.
  EXPECT_EQ(runs[2], "ffmpeg -hide_banner -y -sseof -3 -i " + a.string() + " -update 1 -q:v 2 " +
                         out + "/frame_a_last.jpg");
}

// FFmpeg's image writer reads "%d" in a file name as a frame number: the frames land exactly
// in the folder named, whatever its name holds, and nowhere else.
TEST_F(FramesTest, FolderNamesAreNotPatterns) {
  log_real_tools();
  auto a = clips / "a.mp4", b = clips / "b.mp4";
  testing::make_colour_clip(a, {"red", "blue"}, 25);
  fs::copy_file(a, b);
  const std::vector<std::string> names = {"dance 100%done", "%d %% %03d %s %",
                                          "it's \"quoted\" \\ a:b ünïcødé ✓ 名前"};
  // The two source clips are listed too, since the final check compares everything in the clips
  // folder; a frame written under an expanded pattern would show up as an extra name. The tool log
  // lies in another folder and does not count.
  std::vector<std::string> expected = {"a.mp4", "b.mp4"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::string out = (clips / name).string();
    auto answer = extract(a, b, out);
    ASSERT_TRUE(answer.ok) << answer.payload;
    std::vector<std::string> frames;
    for (const auto& e : fs::directory_iterator(out)) frames.push_back(e.path().filename());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"frame_a_last.jpg", "frame_b_first.jpg"}));
    expected.push_back(name);
  }
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(clips.path())) made.push_back(e.path().filename());
  std::sort(made.begin(), made.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(made, expected);
}

// Image clips are copied under their own extension, letter case kept; the data URI's type
// follows the extension. No FFmpeg tool is started for them.
TEST_F(FramesTest, ImageClipsAreCopied) {
  fake_tools("", "exit 1\n");  // would fail if started
  struct Case {
    std::string a, b;  // clip file names
    std::string a_mime, b_mime;
  };
  // The tiff and tif rows keep their extension in the frame's name yet are announced as
  // image/jpeg, unlike png, webp and bmp, which have types of their own.
  const std::vector<Case> cases = {
      {"shot.PNG", "pic.webp", "image/png", "image/webp"},
      {"scan.tiff", "x.BMP", "image/jpeg", "image/bmp"},
      {"p.JPeG", "q.tif", "image/jpeg", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    auto a = clips / c.a, b = clips / c.b;
    testing::make_still(a, "blue", "image2");
    testing::make_still(b, "red", "image2");
    std::string out = (clips / ("out " + c.a)).string();
    auto answer = extract(a, b, out);
    // The path's extension includes the dot, which substr(1) drops: "shot.PNG" gives
    // "frame_a_last.PNG".
    std::string frame_a = out + "/frame_a_last." + a.extension().string().substr(1);
    std::string frame_b = out + "/frame_b_first." + b.extension().string().substr(1);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, frames_json(frame_a, frame_b, c.a_mime, c.b_mime));
    // The expected answer was read from the frame itself, so this comparison with the source is
    // what proves that clip A was copied byte for byte.
    EXPECT_EQ(testing::read_file(frame_a), testing::read_file(a));
  }
}

// A gif, a file called ".png" and one without extension are videos to FFmpeg.
TEST_F(FramesTest, OtherClipsGoThroughFfmpegIntoJpegFrames) {
  log_real_tools();
  auto mp4 = clips / "source.mp4";
  testing::make_colour_clip(mp4, {"red", "blue"}, 25);
  testing::ffmpeg({"-i", mp4.string(), "-f", "gif", (clips / "loop.gif").string()});
  // The leading dot makes this a hidden name, not an extension, so the file takes the video path
  // although it ends in "png".
  fs::copy_file(mp4, clips / ".png");
  fs::copy_file(mp4, clips / "noext");
  for (std::string name : {"loop.gif", ".png", "noext"}) {
    SCOPED_TRACE(name);
    std::string out = (clips / ("out" + name)).string();
    auto answer = extract(clips / name, clips / name, out);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, frames_json(out + "/frame_a_last.jpg", out + "/frame_b_first.jpg",
                                          "image/jpeg", "image/jpeg"));
  }
}

TEST_F(FramesTest, FramesOfAtLeast1000Bytes) {
  // The content is no picture at all: image clips are chosen by extension and measured by size, so
  // plain filler is enough to test the limit. It is inclusive: 999 bytes fail and 1000 pass.
  testing::write_file(clips / "999.jpg", std::string(999, 'x'));
  testing::write_file(clips / "1000.jpg", std::string(1000, 'x'));
  std::string out = (clips / "out").string();
  EXPECT_EQ(
      extract(clips / "999.jpg", clips / "1000.jpg", out),
      (testing::Answer{false, "Frame too small for Clip A (999B): " + out + "/frame_a_last.jpg"}));
  EXPECT_EQ(
      extract(clips / "1000.jpg", clips / "999.jpg", out),
      (testing::Answer{false, "Frame too small for Clip B (999B): " + out + "/frame_b_first.jpg"}));
  EXPECT_TRUE(extract(clips / "1000.jpg", clips / "1000.jpg", out).ok);
}

TEST_F(FramesTest, ToolFailures) {
  auto video = clips / "v.mp4", image = clips / "i.png";
  testing::write_file(video, "not really a video");
  testing::make_still(image, "red");
  std::string out = (clips / "out").string();
  // Writes 2000 bytes, above the 1000-byte minimum, so that in the rows using it the duration text
  // is what fails. Programs are named by full path because the search path is empty.
  std::string writes_frame = "/usr/bin/head -c 2000 /dev/zero > \"$last\"\n";
  struct Case {
    std::string probe, ffmpeg;
    fs::path a, b;
    std::string error;
  };
  // A row with the video first exercises the probe and clip A; one with the image first gets past
  // A and fails on B. The duration error quotes the text trimmed, so " N/A \n" shows as "N/A". A
  // byte that is not valid UTF-8, \377, comes back as the replacement character EF BF BD. In the
  // last row a folder stands at the frame's path, and the error comes from reading it.
  const std::vector<Case> cases = {
      {"", writes_frame, video, image, "Failed to parse duration: "},
      {" N/A \n", writes_frame, video, image, "Failed to parse duration: N/A"},
      {"13.0\n", "echo boom >&2; echo 'more on stderr' >&2; exit 1\n", video, image,
       "FFmpeg error: boom\nmore on stderr\n"},
      {"13.0\n", "printf 'bad \\377\\n' >&2; exit 2\n", image, video,
       "FFmpeg error: bad \xEF\xBF\xBD\n"},
      {"13.0\n", "exit 0\n", video, image,
       "Frame not found for Clip A: " + out + "/frame_a_last.jpg"},
      {"13.0\n", "exit 0\n", image, video,
       "Frame not found for Clip B: " + out + "/frame_b_first.jpg"},
      {"13.0\n", "/usr/bin/head -c 10 /dev/zero > \"$last\"\n", image, video,
       "Frame too small for Clip B (10B): " + out + "/frame_b_first.jpg"},
      {"13.0\n", "/bin/mkdir -p \"$last\"\n", video, image,
       "Failed to read " + out + "/frame_a_last.jpg: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Frames left by an earlier row would otherwise be found by a later one, and a row that
    // expects "Frame not found" could see an old file.
    fs::remove_all(out);
    fake_tools(c.probe, c.ffmpeg);
    EXPECT_EQ(extract(c.a, c.b, out), (testing::Answer{false, c.error}));
    // When clip A fails, clip B is not touched.
    bool a_failed = c.error.starts_with("Failed to parse") || c.error.starts_with("FFmpeg error");
    // The error texts are the same for both clips, so the row must also have the video as clip A.
    // Clip B is then the png, and its copy would be called frame_b_first.png.
    if (a_failed && c.a == video) {
      EXPECT_FALSE(fs::exists(out + "/frame_b_first.png"));
    }
  }
}

// A file that is no video: the error carries FFmpeg's complaint, not its banner.
TEST_F(FramesTest, FfmpegsComplaintWithoutItsBanner) {
  log_real_tools();
  auto image = clips / "i.png", fake = clips / "fake.mp4";
  testing::make_still(image, "red");
  testing::write_file(fake, "This is a text file.\nIt was renamed, not converted.\n");
  // The text file goes in as clip B, which is not probed. As clip A it would meet ffprobe first,
  // and the complaint would not come from ffmpeg.
  auto answer = extract(image, fake, (clips / "out").string());
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.payload.starts_with("FFmpeg error: ")) << answer.payload;
  EXPECT_NE(answer.payload.find("Invalid data found when processing input"), std::string::npos)
      << answer.payload;
  EXPECT_EQ(answer.payload.find("configuration:"), std::string::npos) << answer.payload;
  EXPECT_EQ(answer.payload.find("Copyright"), std::string::npos) << answer.payload;
}

// The seek position: 0.05 s before the end, three decimals, never below zero.
TEST_F(FramesTest, SeekPositionFromTheProbedDuration) {
  // Appends its arguments, separated by blanks, to a log next to the script, then writes a frame
  // large enough to be accepted, so no second try follows.
  testing::write_script(tools / "ffmpeg",
                        "printf '%s ' \"$@\" >> \"$0.log\"\nfor last; do :; done\n"
                        "/usr/bin/head -c 2000 /dev/zero > \"$last\"\n");
  auto video = clips / "v.mp4", image = clips / "i.png";
  // An empty file will do, because both tools are scripts that never open it.
  testing::write_file(video, "");
  testing::make_still(image, "red");
  // Worked out, "1e1" is 10 and gives 9.950, while 0.03 - 0.05 is below zero and becomes 0.000. A
  // negative duration and "nan" parse as numbers and end at 0.000 as well, rather than as errors.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"13", "12.950"}, {"0.03", "0.000"}, {"2.000000\n", "1.950"}, {"+7.5", "7.450"},
      {"1e1", "9.950"}, {"-4", "0.000"},   {"nan", "0.000"},
  };
  for (const auto& [probe, seek] : cases) {
    testing::write_script(tools / "ffprobe", "printf '%s' '" + probe + "'\n");
    // The script appends, so without this the check on the start of the log would read the first
    // row's arguments again. On the first pass there is no log, and removing a missing file is not
    // an error.
    fs::remove(tools / "ffmpeg.log");
    ASSERT_TRUE(extract(video, image, (clips / "out").string()).ok);
    EXPECT_TRUE(testing::read_file(tools / "ffmpeg.log")
                    .starts_with("-hide_banner -y -ss " + seek + " -i "))
        << probe << ": " << testing::read_file(tools / "ffmpeg.log");
  }
}

TEST_F(FramesTest, ToolsThatCannotStart) {
  // With no tool folders and the search path pointing nowhere, neither tool can be found.
  state = state_with_tool_dirs({});
  auto video = clips / "v.mp4", image = clips / "i.png";
  testing::write_file(video, "");
  testing::make_still(image, "red");
  std::string out = (clips / "out").string();
  // A video as clip A needs ffprobe first, so that tool's error appears; as clip B, below, it goes
  // straight to ffmpeg.
  EXPECT_EQ(extract(video, image, out),
            (testing::Answer{false,
                             "ffprobe failed (is FFmpeg installed?): No such file or "
                             "directory (os error 2)"}));
  EXPECT_EQ(extract(image, video, out),
            (testing::Answer{false, "FFmpeg failed: No such file or directory (os error 2)"}));
}

TEST_F(FramesTest, FolderAndCopyFailures) {
  auto image = clips / "i.png";
  testing::make_still(image, "red");
  // A plain file where the output path needs a folder makes creating the folder fail.
  testing::write_file(clips / "file", "");
  EXPECT_EQ(extract(image, image, (clips / "file/out").string()),
            (testing::Answer{false, "Failed to create output dir: Not a directory (os error 20)"}));
  std::string out = (clips / "out").string();
  EXPECT_EQ(
      extract(clips / "gone.png", image, out),
      (testing::Answer{false, "Failed to copy image A: No such file or directory (os error 2)"}));
  // The copy of A failed first, so the command stopped before it copied B, although that image
  // exists.
  EXPECT_FALSE(fs::exists(out + "/frame_b_first.png"));
  EXPECT_EQ(
      extract(image, clips / "gone.png", out),
      (testing::Answer{false, "Failed to copy image B: No such file or directory (os error 2)"}));
}

// The folder text is used as given, joined with "/"; a second run overwrites both frames.
TEST_F(FramesTest, OutputFolderTextAndRepeatedRuns) {
  auto red = clips / "red.png", blue = clips / "blue.png";
  testing::make_still(red, "red");
  testing::make_still(blue, "blue");
  // The name holds a single backslash, an ordinary character here: it must not be turned into "/"
  // and make two folders.
  std::string out = (clips / "win\\style").string();
  ASSERT_TRUE(extract(red, red, out).ok);
  auto answer = extract(blue, blue, out);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, frames_json(out + "/frame_a_last.png", out + "/frame_b_first.png",
                                        "image/png", "image/png"));
  // The first run left red frames, so equality with the blue source shows that the second run
  // replaced them.
  EXPECT_EQ(testing::read_file(out + "/frame_a_last.png"), testing::read_file(blue));
}

TEST(FrameRules, ExtensionsImagesAndMimeTypes) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;
    bool image;
    std::string mime;
  };
  // The last dot of the file name counts, so "v.tar.JPEG" gives "JPEG", but neither a dot in a
  // folder name nor one that starts the name does. "name." has an empty extension, which is
  // different from having none. Whatever has no type of its own falls back to image/jpeg, gif
  // included.
  const std::vector<Case> cases = {
      {"/a/shot.PNG", "PNG", true, "image/png"},
      {"scan.tiff", "tiff", true, "image/jpeg"},
      {"C:\\clips\\x.webp", "webp", true, "image/webp"},
      {"a.b/c", std::nullopt, false, "image/jpeg"},
      {"dir/.png", std::nullopt, false, "image/jpeg"},
      {"dir\\.hidden.bmp", "bmp", true, "image/bmp"},
      {"name.", "", false, "image/jpeg"},
      {"loop.gif", "gif", false, "image/jpeg"},
      {"v.tar.JPEG", "JPEG", true, "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto extension = media::path_extension(c.path);
    EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension);
    EXPECT_EQ(media::is_image_file(c.path), c.image);
    EXPECT_EQ(media::mime_type_for(c.path), c.mime);
  }
}

TEST(FrameRules, DurationTexts) {
  EXPECT_EQ(media::parse_duration(" 2.5\n"), 2.5);
  EXPECT_EQ(media::parse_duration("+3"), 3.0);
  // A number too large for a double is read as infinity and is not refused.
  EXPECT_EQ(media::parse_duration("1e400"), HUGE_VAL);
  // Apart from blanks around it, the whole text must be one decimal number with at most one sign;
  // hexadecimal, a decimal comma and a second number are refused.
  for (std::string bad : {"", "N/A", "1,5", "++1", "0x10", "1 2", "-"})
    EXPECT_EQ(media::parse_duration(bad), std::nullopt) << bad;
  EXPECT_EQ(media::seek_text(13), "12.950");
  EXPECT_EQ(media::seek_text(0.03), "0.000");
}

}  // namespace
}  // namespace trevane
