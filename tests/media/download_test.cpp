/*
 * Runs the download_video and open_folder commands as a caller would and checks both the answer
 * and what is left on disk. Downloads come from a local server whose routes give good, empty,
 * redirected, failing and cut-off replies; two cases need raw replies from a server of their own.
 * The rule checked throughout is that a failed download leaves an earlier video as it was. Opening
 * a folder is tested with a small script in place of the file manager, which records its
 * arguments.
 */
#include <gtest/gtest.h>

#include "media/download.hpp"
#include "media_fixtures.hpp"
#include "platform/opener.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;

// Repeats the alphabet, so position 26 is 'a' again. Lost or misplaced data shows up in a
// comparison, which a body of one repeated byte would hide if its length were right.
std::string pattern(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = char('a' + i % 26);
  return body;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest()
      : server([](httplib::Server& s) {
          s.Get("/video", [](const httplib::Request&, httplib::Response& res) {
            // 5,767,168 is 5.5 × 1,048,576, hence the "5.5 MB" expected below.
            res.set_content(pattern(5'767'168), "video/mp4");
          });
          s.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("tiny", "video/mp4");
          });
          s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "video/mp4");
          });
          // The status is taken from the path, and the body is the same page for each, so only the
          // status can decide between success and failure.
          s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("<html>error page</html>", "text/html");
          });
          s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/small");
          });
          s.Get("/moved-to-missing", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/status/404");
          });
          s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            // Promises 1,048,576 bytes and gives up after 7, so the client has already seen a good
            // status when the body fails.
            res.set_content_provider(1 << 20, "video/mp4",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                       sink.write("partial", 7);
                                       return false;  // the connection drops mid-body
                                     });
          });
        }) {}

  // A leading slash means a route of the local server. Anything else is passed on as it is, which
  // lets tests use malformed addresses and other servers.
  testing::Answer download(const std::string& url, const fs::path& output) {
    return testing::invoke(
        state, "download_video",
        {{"url", url.starts_with("/") ? server.url(url) : url}, {"outputPath", output.string()}});
  }
  // Every file below the temporary folder, so leftovers would show.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    // Folders are left out, so an empty one does not show in the list; fs::exists is the way to
    // check for that.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir.path()).string());
    // The order of directory iteration is unspecified, so the names are sorted to be comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir;
  testing::LoopbackServer server;
  std::shared_ptr<const AppState> state = testing::make_state();
};

TEST_F(DownloadTest, WritesTheBodyAndAnswersItsSize) {
  auto output = dir / "gen_transition_x/new folder/transition_kling_v2.mp4";
  // A successful answer is JSON, so the quotes belong to the payload; error texts come without
  // them.
  EXPECT_EQ(download("/video", output), (testing::Answer{true, "\"5.5 MB\""}));
  EXPECT_EQ(testing::read_file(output), pattern(5'767'168));
  EXPECT_EQ(files(),
            std::vector<std::string>{"gen_transition_x/new folder/transition_kling_v2.mp4"});
}

// An error status is a failed download: nothing is written, no folder is made, and a video
// already at the path stays.
TEST_F(DownloadTest, AnErrorStatusFailsAndLeavesTheDiskAsItWas) {
  testing::write_file(dir / "kept.mp4", "previous video");
  // 599 has no registered reason phrase and shows the text used in its place. The redirect case
  // shows that the status at the end of the chain is reported, not that of the redirect.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/status/404", "Download failed (HTTP 404 Not Found)"},
      {"/status/500", "Download failed (HTTP 500 Internal Server Error)"},
      {"/status/403", "Download failed (HTTP 403 Forbidden)"},
      {"/status/599", "Download failed (HTTP 599 <unknown status code>)"},
      {"/moved-to-missing", "Download failed (HTTP 404 Not Found)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(download(path, dir / "new folder/v.mp4"), (testing::Answer{false, text}));
    EXPECT_EQ(download(path, dir / "kept.mp4"), (testing::Answer{false, text}));
  }
  EXPECT_EQ(testing::read_file(dir / "kept.mp4"), "previous video");
  EXPECT_EQ(files(), std::vector<std::string>{"kept.mp4"});
}

TEST_F(DownloadTest, AnySuccessStatusIsWrittenAndRedirectsAreFollowed) {
  // Any status from the 200s will do, and the content is not judged: the HTML page is saved as the
  // video. Its 23 bytes round to 0.0 MB.
  EXPECT_EQ(download("/status/299", dir / "s299.mp4"), (testing::Answer{true, "\"0.0 MB\""}));
  EXPECT_EQ(testing::read_file(dir / "s299.mp4"), "<html>error page</html>");
  EXPECT_EQ(download("/empty", dir / "empty.mp4"), (testing::Answer{true, "\"0.0 MB\""}));
  EXPECT_TRUE(fs::exists(dir / "empty.mp4"));
  EXPECT_EQ(download("/moved", dir / "moved.mp4"), (testing::Answer{true, "\"0.0 MB\""}));
  EXPECT_EQ(testing::read_file(dir / "moved.mp4"), "tiny");
}

TEST_F(DownloadTest, ReplacesAnExistingFile) {
  auto output = dir / "v.mp4";
  // The old file is longer than the new one on purpose: writing over it without cutting it would
  // leave a tail of 'o' after "tiny".
  testing::write_file(output, std::string(10'000, 'o'));
  ASSERT_TRUE(download("/small", output).ok);
  EXPECT_EQ(testing::read_file(output), "tiny");
}

// A failed download leaves the file that was there (or none), and no partial file.
TEST_F(DownloadTest, FailuresLeaveNoPartialFile) {
  auto output = dir / "out/v.mp4";
  fs::create_directories(dir / "out");
  testing::write_file(output, "previous video");

  auto broken = download("/broken", output);
  EXPECT_FALSE(broken.ok);
  // Only the start of the message is compared, as the rest is the underlying error.
  EXPECT_TRUE(broken.payload.starts_with("Failed to read video bytes: ")) << broken.payload;
  EXPECT_EQ(testing::read_file(output), "previous video");
  EXPECT_EQ(files(), std::vector<std::string>{"out/v.mp4"});

  auto refused = download("http://127.0.0.1:1/v.mp4", dir / "never/v.mp4");
  EXPECT_TRUE(refused.payload.starts_with("Download failed: error sending request for url "))
      << refused.payload;
  // These fail for want of a proper address before any server is asked. The address is repeated in
  // the message exactly as given, even when it is empty or blank.
  for (std::string address : {"", "127.0.0.1/v.mp4", " "}) {
    EXPECT_EQ(download(address, dir / "never/v.mp4"),
              (testing::Answer{false, "Download failed: error sending request for url (" + address +
                                          "): URL using bad/illegal format or missing URL"}));
  }
  EXPECT_FALSE(fs::exists(dir / "never"));  // nothing on disk changes without a reply
}

TEST_F(DownloadTest, FolderAndWriteFailures) {
  testing::write_file(dir / "file", "");
  // The parent "file" is a regular file, so no folder can be made below it. In the next case the
  // target is itself a folder, so the failure comes from the writing step and carries a different
  // message.
  EXPECT_EQ(download("/small", dir / "file/sub/v.mp4"),
            (testing::Answer{false, "Failed to create output dir: Not a directory (os error 20)"}));
  fs::create_directories(dir / "taken.mp4");
  EXPECT_EQ(download("/small", dir / "taken.mp4"),
            (testing::Answer{false, "Failed to write video: Is a directory (os error 21)"}));
  // The list also shows that the failed write left no partial file beside the folder.
  EXPECT_EQ(files(), std::vector<std::string>{"file"});
}

// The head that counts is the one of the reply handed back, taken once: a redirect that is
// not followed is refused like any other status, and a line of blanks among the trailers
// neither starts the file again nor cuts it short.
TEST_F(DownloadTest, TheReplysOwnHeadIsCheckedOnce) {
  const std::string body = pattern(3'000'000);
  testing::write_file(dir / "kept.mp4", "previous video");

  testing::RawStandIn unfollowed(testing::unfollowed_redirect_reply(body));
  EXPECT_EQ(download(unfollowed.url() + "/v.mp4", dir / "new folder/v.mp4"),
            (testing::Answer{false, "Download failed (HTTP 302 Found)"}));
  // This must come before the download with trailers further down, which replaces kept.mp4 for
  // good.
  EXPECT_EQ(download(unfollowed.url() + "/v.mp4", dir / "kept.mp4"),
            (testing::Answer{false, "Download failed (HTTP 302 Found)"}));
  EXPECT_EQ(testing::read_file(dir / "kept.mp4"), "previous video");
  EXPECT_EQ(files(), std::vector<std::string>{"kept.mp4"});

  testing::RawStandIn trailers(testing::chunked_reply_with_blank_trailer(body));
  EXPECT_EQ(download(trailers.url() + "/v.mp4", dir / "kept.mp4"),
            (testing::Answer{true, "\"2.9 MB\""}));
  auto written = testing::read_file(dir / "kept.mp4");
  // Size and content are checked separately, and the content through EXPECT_TRUE, so that a
  // mismatch does not print millions of bytes.
  EXPECT_EQ(written.size(), body.size());
  EXPECT_TRUE(written == body);
  EXPECT_EQ(files(), std::vector<std::string>{"kept.mp4"});
}

TEST(SizeText, MebibytesWithOneDecimal) {
  // The unit is 1,048,576 bytes and no larger one takes over, so big files run to "10485760.0 MB".
  // One byte short of a unit rounds up to 1.0, while 262,144 bytes, exactly 0.25, gives 0.2: the
  // tie goes to the even digit.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {5'767'168, "5.5 MB"},        {3'000'000, "2.9 MB"},
      {1'048'575, "1.0 MB"},        {0, "0.0 MB"},
      {1'073'741'824, "1024.0 MB"}, {262'144, "0.2 MB"},
      {104'857, "0.1 MB"},          {10'995'116'277'760, "10485760.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(media::size_text(bytes), text) << bytes;
}

class OpenFolderTest : public ::testing::Test {
 protected:
  // Names the program that open_folder starts, so the tests do not open a real file manager.
  std::shared_ptr<const AppState> state_with_opener(const fs::path& program) {
    Places places;
    places.opener = program.string();
    return testing::make_state(std::move(places));
  }
  testing::TempDir dir;
};

TEST_F(OpenFolderTest, HandsThePathToTheFileManagerUnchanged) {
  // The script writes the number of its arguments and then each argument, all followed by a bar,
  // to a file named after itself. One argument thus gives "1|", the path and "|".
  testing::write_script(dir / "opener", "printf '%s|' \"$#\" \"$@\" > \"$0.args\"\n");
  auto state = state_with_opener(dir / "opener");
  // The space, quote and backslash would be split or changed if a shell read the path. The folder
  // does not exist, so the command must also pass it on without checking.
  const std::string path = "/no such/folder/it's \\ here";
  EXPECT_EQ(testing::invoke(state, "open_folder", {{"path", path}}),
            (testing::Answer{true, "null"}));
  // The answer can arrive before the script has run, so its file is awaited for up to 500 × 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !fs::exists(dir / "opener.args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(dir / "opener.args"), "1|" + path + "|");
}

TEST_F(OpenFolderTest, AFileManagerThatCannotStart) {
  // The missing file in the message is the program, not the folder that was asked for.
  EXPECT_EQ(
      testing::invoke(state_with_opener(dir / "absent"), "open_folder", {{"path", "/tmp"}}),
      (testing::Answer{false, "Failed to open folder: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace trevane
