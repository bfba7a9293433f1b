#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "archive_builder.hpp"
#include "media/ffmpeg_installer.hpp"
#include "media/ffmpeg_locator.hpp"
#include "media_fixtures.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;

const std::string kVersionScript =
    "#!/bin/sh\nprintf 'ffmpeg version 9.9-test Copyright (c) the developers\\r\\nbuilt with "
    "cc\\n'\n";
const std::string kProbeScript = "#!/bin/sh\necho probe\n";

std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  testing::TempDir dir;
  testing::write_archive(dir / "a", format, entries);
  return testing::read_file(dir / "a");
}

// A release archive as they come: the tools in a versioned folder, with other files.
std::vector<ArchiveEntry> release(const std::string& ffmpeg = kVersionScript,
                                  bool with_ffprobe = true, int mode = 0755) {
  std::vector<ArchiveEntry> entries = {
      ArchiveEntry::folder("ffmpeg-9.9-amd64-static/"),
      ArchiveEntry::file("ffmpeg-9.9-amd64-static/readme.txt", "read me"),
      ArchiveEntry::file("ffmpeg-9.9-amd64-static/model/default.json", "{}"),
      ArchiveEntry::file("ffmpeg-9.9-amd64-static/ffmpeg", ffmpeg, mode),
  };
  if (with_ffprobe)
    entries.push_back(ArchiveEntry::file("ffmpeg-9.9-amd64-static/ffprobe", kProbeScript, mode));
  return entries;
}

// Serves archives and statuses on loopback; routes are /archive/<name> and /status/<code>.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest()
      : server([this](httplib::Server& s) {
          s.Get(R"(/archive/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = archives.find(req.matches[1]);
            if (it == archives.end()) {
              res.status = 404;
              return;
            }
            res.set_content(it->second, "application/octet-stream");
          });
          s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(archives.at("good"), "application/octet-stream");
          });
          // Without a length: the size shows only as the body comes.
          s.Get(R"(/chunked/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string body = archives.at(req.matches[1]);
            res.set_chunked_content_provider(
                "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                  if (offset == body.size()) {
                    sink.done();
                    return true;
                  }
                  sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 65536));
                  return true;
                });
          });
          s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1 << 20, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                       sink.write("partial", 7);
                                       return false;  // drop the connection mid-body
                                     });
          });
        }) {
    archives["good"] = archive_bytes(ArchiveFormat::tar_xz, release());
  }

  // The test's folders, and no system folders to find the tools in.
  Places places() const {
    Places places{.folders = user_folders};
    places.tool_dirs.clear();
    return places;
  }
  testing::Answer install(const std::string& path) {
    Settings settings = Settings::compiled_in();
    settings.ffmpeg_archive_url = path.starts_with("http") ? path : server.url(path);
    settings.max_ffmpeg_archive_bytes = max_archive_bytes;
    return testing::invoke(testing::make_state(settings, places()), "install_ffmpeg");
  }
  std::string status() {
    return testing::invoke(testing::make_state(places()), "check_ffmpeg_status").payload;
  }
  std::vector<std::string> bin_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folders.bin_dir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Everything under the bin folder: each file's identity (inode), permissions and content.
  std::map<std::string, std::string> bin_snapshot() {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folders.bin_dir())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      std::string& entry = entries[fs::relative(e.path(), folders.bin_dir())];
      entry = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode);
      if (S_ISREG(st.st_mode)) entry += " " + testing::read_file(e.path());
    }
    return entries;
  }

  testing::UserFolders folders;
  platform::AppFolders user_folders = folders.folders();
  std::map<std::string, std::string, std::less<>> archives;
  std::size_t max_archive_bytes = Settings{}.max_ffmpeg_archive_bytes;
  testing::LoopbackServer server;
};

TEST_F(InstallerTest, InstallsBothToolsFromATarXzAndAnswersTheVersionLine) {
  EXPECT_EQ(status(), "\"missing\"");
  auto answer = install("/archive/good");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "\"ffmpeg version 9.9-test Copyright (c) the developers\"");
  EXPECT_EQ(bin_entries(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(status(), "\"ready\"");
  EXPECT_EQ(media::find_ffmpeg_binary(places(), "ffprobe"),
            (folders.bin_dir() / "ffprobe").string());
}

// A zip keeps no executable bits; the installed tools are made executable anyway.
TEST_F(InstallerTest, InstallsFromAZipWithoutExecutableBits) {
  archives["zip"] = archive_bytes(ArchiveFormat::zip, release(kVersionScript, true, 0644));
  auto answer = install("/archive/zip");
  ASSERT_TRUE(answer.ok) << answer.payload;
  auto perms = fs::status(folders.bin_dir() / "ffprobe").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(bin_entries(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
}

// A second installation over a working one replaces the tools and leaves the same two files;
// folders named in upper case and files stay, folders containing "ffmpeg" go.
TEST_F(InstallerTest, ReinstallReplacesAndCleansUp) {
  ASSERT_TRUE(install("/archive/good").ok);
  fs::create_directories(folders.bin_dir() / "FFMPEG-notes");
  fs::create_directories(folders.bin_dir() / "old-ffmpeg-build/bin");
  testing::write_file(folders.bin_dir() / "my-ffmpeg-notes.txt", "mine");

  archives["newer"] =
      archive_bytes(ArchiveFormat::zip, release("#!/bin/sh\necho 'ffmpeg version 10.0-test'\n"));
  auto answer = install("/archive/newer");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "\"ffmpeg version 10.0-test\"");
  EXPECT_EQ(bin_entries(),
            (std::vector<std::string>{"FFMPEG-notes", "ffmpeg", "ffprobe", "my-ffmpeg-notes.txt"}));
}

TEST_F(InstallerTest, VersionLineForms) {
  struct Case {
    std::string script;
    testing::Answer answer;
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\nexit 0\n", {true, "\"FFmpeg installed\""}},
      {"#!/bin/sh\nprintf '\\nsecond line\\n'\n", {true, "\"\""}},
      {"#!/bin/sh\nprintf 'only line'\n", {true, "\"only line\""}},
      {"#!/bin/sh\nprintf 'bad \\377 byte\\n'\n", {true, "\"bad \xEF\xBF\xBD byte\""}},
      {"#!/bin/sh\necho 'ffmpeg version x'; exit 1\n",
       {false, "Downloaded FFmpeg binary failed to run"}},
      {std::string("\x7f"
                   "ELF garbage",
                   12),
       {false, "FFmpeg verification failed: Exec format error (os error 8)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    archives["v"] = archive_bytes(ArchiveFormat::tar_xz, release(c.script));
    EXPECT_EQ(install("/archive/v"), c.answer);
  }
}

TEST_F(InstallerTest, DownloadFailures) {
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"/status/404", "Download failed for ffmpeg (HTTP 404 Not Found)"},
      {"/status/300", "Download failed for ffmpeg (HTTP 300 Multiple Choices)"},
      {"/status/500", "Download failed for ffmpeg (HTTP 500 Internal Server Error)"},
      {"/archive/absent", "Download failed for ffmpeg (HTTP 404 Not Found)"},
      {"http://127.0.0.1:1/unreachable", "Failed to download ffmpeg: "},
      {"/broken", "Failed to read ffmpeg download: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = install(c.path);
    EXPECT_FALSE(answer.ok);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.payload.starts_with(c.error)) << answer.payload;
    } else {
      EXPECT_EQ(answer.payload, c.error);
    }
    // Nothing half-downloaded stays behind.
    EXPECT_EQ(bin_entries(), std::vector<std::string>{});
  }
  // An empty address is no URL at all.
  Settings settings = Settings::compiled_in();
  settings.ffmpeg_archive_url = "";
  auto answer = testing::invoke(testing::make_state(settings), "install_ffmpeg");
  EXPECT_TRUE(answer.payload.starts_with("Failed to download ffmpeg: ")) << answer.payload;
}

// The archive is downloaded up to a bound, with or without a length in the reply; a larger
// one is refused and nothing of it stays on disk.
TEST_F(InstallerTest, AnArchiveOverTheBoundIsRefused) {
  // Bytes that do not compress: the archive is as large as its content.
  std::string noise(3 << 19, '\0');
  std::mt19937 random(7);
  for (auto& byte : noise) byte = char(random());
  auto entries = release();
  entries.push_back(ArchiveEntry::file("ffmpeg-9.9-amd64-static/noise", noise));
  archives["big"] = archive_bytes(ArchiveFormat::zip, entries);
  const std::uint64_t good_size = archives["good"].size();
  const std::string too_large = "Failed to read ffmpeg download: reply too large (more than ";
  struct Case {
    std::string path;
    std::uint64_t bound;
    testing::Answer answer;
  };
  const std::vector<Case> cases = {
      {"/archive/big", 1 << 20, {false, too_large + "1 MiB)"}},
      {"/chunked/big", 1 << 20, {false, too_large + "1 MiB)"}},
      {"/archive/good", good_size - 1, {false, too_large + "0 MiB)"}},
      {"/chunked/good", good_size - 1, {false, too_large + "0 MiB)"}},
      {"/chunked/good",
       good_size,
       {true, "\"ffmpeg version 9.9-test Copyright (c) the developers\""}},
  };
  for (bool installed_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + " within " + std::to_string(c.bound) +
                   (installed_before ? " over a working copy" : ""));
      fs::remove_all(folders.bin_dir());
      max_archive_bytes = Settings{}.max_ffmpeg_archive_bytes;
      if (installed_before) {
        ASSERT_TRUE(install("/archive/good").ok);
      } else {
        fs::create_directories(folders.bin_dir());
      }
      auto before = bin_snapshot();
      max_archive_bytes = c.bound;
      EXPECT_EQ(install(c.path), c.answer);
      if (!c.answer.ok) {
        EXPECT_EQ(bin_snapshot(), before);
      }
    }
  }
}

// Replies whose heads are easily mistaken: a redirect that is not followed fails on its status
// and leaves nothing behind; a line of blanks among the trailers does not cut the archive short.
TEST_F(InstallerTest, TheReplysOwnHeadIsCheckedOnce) {
  // Some 3 MB, more than the download holds before it writes, so a second start would show.
  auto entries = release();
  std::string noise(3'000'000, '\0');
  std::minstd_rand random(7);
  for (auto& c : noise) c = char(random());
  entries.push_back(ArchiveEntry::file("ffmpeg-9.9-amd64-static/doc/noise.bin", noise));
  const std::string archive = archive_bytes(ArchiveFormat::zip, entries);

  testing::RawStandIn unfollowed(testing::unfollowed_redirect_reply(archive));
  EXPECT_EQ(install(unfollowed.url() + "/ffmpeg.tar.xz"),
            (testing::Answer{false, "Download failed for ffmpeg (HTTP 302 Found)"}));
  EXPECT_EQ(bin_entries(), std::vector<std::string>{});
  EXPECT_EQ(status(), "\"missing\"");

  testing::RawStandIn trailers(testing::chunked_reply_with_blank_trailer(archive));
  auto answer = install(trailers.url() + "/ffmpeg.tar.xz");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(bin_entries(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(status(), "\"ready\"");
}

TEST_F(InstallerTest, AnyStatusFrom200To299Passes) {
  auto answer = install("/status/299");
  EXPECT_TRUE(answer.ok) << answer.payload;
}

TEST_F(InstallerTest, ArchiveProblems) {
  archives["not-an-archive"] = "<html>gone</html>";
  archives["escape"] = [] {
    auto entries = release();
    entries.push_back(ArchiveEntry::file("../../escape.txt", "gotcha"));
    return archive_bytes(ArchiveFormat::tar_xz, entries);
  }();
  archives["no-ffmpeg"] =
      archive_bytes(ArchiveFormat::zip, {ArchiveEntry::file("pkg/ffprobe", kProbeScript, 0755)});

  auto answer = install("/archive/not-an-archive");
  EXPECT_TRUE(answer.payload.starts_with("Extraction failed for ffmpeg: ")) << answer.payload;

  answer = install("/archive/escape");
  EXPECT_EQ(answer.payload,
            "Extraction failed for ffmpeg: refusing entry '../../escape.txt': it lies outside "
            "the folder");
  EXPECT_FALSE(fs::exists(folders.data_dir() / "escape.txt"));
  EXPECT_FALSE(fs::exists(folders.bin_dir() / "escape.txt"));

  answer = install("/archive/no-ffmpeg");
  EXPECT_EQ(answer, (testing::Answer{false, "ffmpeg not found after extraction"}));
  // Neither the archive nor the unpacked folder stays behind.
  EXPECT_EQ(bin_entries(), std::vector<std::string>{});
}

// An archive of more entries than any release has (empty files cost no bytes) is refused;
// nothing of it stays unpacked, and the tools there before remain.
TEST_F(InstallerTest, AnArchiveOfTooManyEntriesIsRefused) {
  auto entries = release();
  for (int i = 0; entries.size() <= 10000; ++i)
    entries.push_back(ArchiveEntry::file("ffmpeg-9.9-amd64-static/empty/" + std::to_string(i), ""));
  archives["many"] = archive_bytes(ArchiveFormat::zip, entries);
  ASSERT_TRUE(install("/archive/good").ok);
  auto before = bin_snapshot();
  EXPECT_EQ(install("/archive/many"),
            (testing::Answer{false,
                             "Extraction failed for ffmpeg: the archive holds more than 10000 "
                             "entries"}));
  EXPECT_EQ(bin_snapshot(), before);
}

// The tools are run where they were unpacked and moved into place only when they run: a tool
// that does not (the all-zero file a full disk leaves, say) fails the installation and leaves
// what was installed before, a working copy or nothing.
TEST_F(InstallerTest, AFailedInstallationLeavesThePreviousTools) {
  const std::string zeros(4096, '\0');
  const std::string failing_probe = "#!/bin/sh\nexit 3\n";
  auto with_probe = [](const std::string& ffmpeg, const std::string& ffprobe) {
    auto entries = release(ffmpeg, false);
    entries.push_back(ArchiveEntry::file("ffmpeg-9.9-amd64-static/ffprobe", ffprobe, 0755));
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ffmpeg of zeros", release(zeros),
       "FFmpeg verification failed: Exec format error (os error 8)"},
      {"ffprobe of zeros", with_probe(kVersionScript, zeros),
       "FFmpeg verification failed: Exec format error (os error 8)"},
      {"ffprobe fails", with_probe(kVersionScript, failing_probe),
       "Downloaded FFmpeg binary failed to run"},
  };
  for (bool installed_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (installed_before ? " over a working copy" : ""));
      fs::remove_all(folders.bin_dir());
      if (installed_before) {
        ASSERT_TRUE(install("/archive/good").ok);
      }
      archives["broken"] = archive_bytes(ArchiveFormat::zip, c.entries);
      EXPECT_EQ(install("/archive/broken"), (testing::Answer{false, c.error}));
      if (installed_before) {
        EXPECT_EQ(bin_entries(), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
        EXPECT_EQ(testing::read_file(folders.bin_dir() / "ffmpeg"), kVersionScript);
        EXPECT_EQ(testing::read_file(folders.bin_dir() / "ffprobe"), kProbeScript);
        EXPECT_EQ(status(), "\"ready\"");
      } else {
        EXPECT_EQ(bin_entries(), std::vector<std::string>{});
        EXPECT_EQ(status(), "\"missing\"");
      }
    }
  }
}

// When ffprobe cannot be moved into place (a folder stands in its way), the ffmpeg moved just
// before it is taken back out: the tools there before, the very same files, or none, remain.
TEST_F(InstallerTest, AFailedMoveOfFfprobeTakesBackTheNewFfmpeg) {
  archives["newer"] =
      archive_bytes(ArchiveFormat::zip, release("#!/bin/sh\necho 'ffmpeg version 10.0-test'\n"));
  struct Case {
    const char* what;
    bool installed_before;
    const char* in_the_way;  // the folder in ffprobe's place
  };
  const std::vector<Case> cases = {
      {"nothing installed, an empty folder", false, "ffprobe"},
      {"nothing installed, a folder with content", false, "ffprobe/keep"},
      {"over ffmpeg, an empty folder", true, "ffprobe"},
      {"over ffmpeg, a folder with content", true, "ffprobe/keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folders.bin_dir());
    if (c.installed_before) {
      ASSERT_TRUE(install("/archive/good").ok);
      fs::remove(folders.bin_dir() / "ffprobe");
    }
    fs::create_directories(folders.bin_dir() / c.in_the_way);
    auto before = bin_snapshot();
    EXPECT_EQ(install("/archive/newer"),
              (testing::Answer{false, "Failed to move ffprobe: Is a directory (os error 21)"}));
    EXPECT_EQ(bin_snapshot(), before);
  }
}

// A chain of links that stays inside on paper but leads out of the folder once followed
// ("ffmpeg-unpacked" -> ".", "b" -> "a/a/../..") cannot make a file outside executable, nor
// have it run as the tool.
TEST_F(InstallerTest, ArchiveLinksCannotReachOutside) {
  fs::create_directories(folders.data_dir());
  const fs::path victim = folders.data_dir() / "victim";
  testing::write_file(victim, "#!/bin/sh\necho 'ffmpeg version victim'\n");
  fs::permissions(victim, fs::perms(0644));
  archives["links"] =
      archive_bytes(ArchiveFormat::tar_xz,
                    {ArchiveEntry::symlink("a", "."), ArchiveEntry::symlink("ffmpeg-unpacked", "."),
                     ArchiveEntry::symlink("b", "a/a/../.."),
                     ArchiveEntry::symlink("ffmpeg", "ffmpeg-unpacked/b/victim"),
                     ArchiveEntry::symlink("ffprobe", "ffmpeg-unpacked/b/victim")});
  EXPECT_EQ(
      install("/archive/links"),
      (testing::Answer{false, "Extraction failed for ffmpeg: refusing entry 'a': it is a link"}));
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
  EXPECT_EQ(bin_entries(), std::vector<std::string>{});
}

// Only ffmpeg is required; without ffprobe the installation succeeds and the status stays
// "missing".
TEST_F(InstallerTest, AnArchiveWithoutFfprobeInstallsButIsNotReady) {
  archives["half"] = archive_bytes(ArchiveFormat::tar_xz, release(kVersionScript, false));
  EXPECT_TRUE(install("/archive/half").ok);
  EXPECT_EQ(status(), "\"missing\"");
}

TEST_F(InstallerTest, FolderAndFileProblems) {
  {
    user_folders = {};  // none could be determined
    EXPECT_EQ(install("/archive/good"),
              (testing::Answer{false, "Could not determine local data directory"}));
  }
  {
    testing::TempDir dir;
    testing::write_file(dir / "file", "");
    user_folders =
        platform::app_folders(nullptr, (dir / "file").c_str(), nullptr, "com.holmquarry.trevane");
    EXPECT_EQ(install("/archive/good"),
              (testing::Answer{false, "Failed to create bin dir: Not a directory (os error 20)"}));
  }
  user_folders = folders.folders();
  fs::create_directories(folders.bin_dir() / "ffmpeg.zip");
  EXPECT_EQ(install("/archive/good"),
            (testing::Answer{false, "Failed to write ffmpeg.zip: Is a directory (os error 21)"}));
  fs::remove(folders.bin_dir() / "ffmpeg.zip");

  fs::create_directories(folders.bin_dir() / "ffprobe/keep");
  EXPECT_EQ(install("/archive/good"),
            (testing::Answer{false, "Failed to move ffprobe: Is a directory (os error 21)"}));
}

// Paths with blanks and apostrophes need no quoting here: nothing goes through a shell.
TEST_F(InstallerTest, AppBinDirWithAnApostrophe) {
  testing::TempDir dir;
  user_folders.data = dir / "O'Brien's data/com.holmquarry.trevane";
  ASSERT_TRUE(install("/archive/good").ok);
  EXPECT_TRUE(fs::exists(dir / "O'Brien's data/com.holmquarry.trevane/bin/ffprobe"));
}

TEST(FirstLine, WithoutItsLineEnd) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt}, {"one", "one"}, {"one\ntwo", "one"}, {"one\r\ntwo", "one"},
      {"\nx", ""},        {"\r\n", ""},   {"a\rb\n", "a\rb"},
  };
  for (const auto& [output, line] : cases) EXPECT_EQ(media::first_line(output), line) << output;
}

TEST(FindFileRecursive, DepthFirstExactNameFilesOnly) {
  testing::TempDir dir;
  fs::create_directories(dir / "a/b/c");
  fs::create_directories(dir / "x/ffmpeg");  // a folder of that name is searched, not taken
  testing::write_file(dir / "a/b/c/ffmpeg", "");
  testing::write_file(dir / "a/FFMPEG", "");
  EXPECT_EQ(media::find_file_recursive(dir.path(), "ffmpeg"), dir / "a/b/c/ffmpeg");
  EXPECT_EQ(media::find_file_recursive(dir.path(), "ffprobe"), std::nullopt);
  EXPECT_EQ(media::find_file_recursive(dir / "absent", "ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace trevane
