#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "archive_builder.hpp"
#include "platform/archive.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::write_archive;

constexpr platform::UnpackLimits kLimits{.bytes = std::uint64_t(1) << 30, .entries = 1000};

TEST(ExtractArchive, ZipAndTarXzByContentNotName) {
  const std::vector<ArchiveEntry> entries = {
      ArchiveEntry::folder("pkg/"),
      ArchiveEntry::file("pkg/bin/tool", "#!/bin/sh\n", 0755),
      ArchiveEntry::file("pkg/readme.txt", "hello"),
  };
  for (auto format : {testing::ArchiveFormat::zip, testing::ArchiveFormat::tar_xz}) {
    testing::TempDir dir;
    // The name says nothing about the format.
    write_archive(dir / "download.bin", format, entries);
    fs::create_directory(dir / "out");
    auto extracted = platform::extract_archive(dir / "download.bin", dir / "out", kLimits);
    ASSERT_TRUE(extracted) << extracted.error().text;
    EXPECT_EQ(testing::read_file(dir / "out/pkg/readme.txt"), "hello");
    auto perms = fs::status(dir / "out/pkg/bin/tool").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  }
}

TEST(ExtractArchive, ReplacesFilesOfAnEarlierExtraction) {
  testing::TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "out/a.txt", "old and longer");
  write_archive(dir / "x.zip", testing::ArchiveFormat::zip, {ArchiveEntry::file("a.txt", "new")});
  ASSERT_TRUE(platform::extract_archive(dir / "x.zip", dir / "out", kLimits));
  EXPECT_EQ(testing::read_file(dir / "out/a.txt"), "new");
}

// Nothing may land outside the destination, whatever the entries say. Links are refused
// outright: each link of a chain can look harmless on its own while the chain leads out.
TEST(ExtractArchive, RefusesEntriesThatLeaveTheFolderAndLinks) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::string refused;  // the refused entry's name and why
  };
  const std::string outside = "it lies outside the folder", link = "it is a link";
  const std::vector<Case> cases = {
      {"parent", {ArchiveEntry::file("../escape.txt", "x")}, "'../escape.txt': " + outside},
      {"nested parent",
       {ArchiveEntry::file("pkg/../../escape.txt", "x")},
       "'pkg/../../escape.txt': " + outside},
      {"absolute",
       {ArchiveEntry::file("/tmp/trevane-escape-absolute.txt", "x")},
       "'/tmp/trevane-escape-absolute.txt': " + outside},
      {"symlink out",
       {ArchiveEntry::symlink("pkg/link", "../../escape.txt")},
       "'pkg/link': " + link},
      {"absolute symlink",
       {ArchiveEntry::symlink("pkg/link", "/etc/passwd")},
       "'pkg/link': " + link},
      {"symlink inside", {ArchiveEntry::symlink("pkg/link", "ok.txt")}, "'pkg/link': " + link},
      {"chain that stays inside on paper",
       {ArchiveEntry::symlink("a", "."), ArchiveEntry::symlink("b", "a/a/../.."),
        ArchiveEntry::symlink("pkg/link", "../b/escape.txt")},
       "'a': " + link},
      {"hardlink out",
       {ArchiveEntry::hardlink("pkg/hard", "../escape.txt")},
       "'pkg/hard': " + link},
      {"hardlink inside",
       {ArchiveEntry::hardlink("pkg/hard", "pkg/ok.txt")},
       "'pkg/hard': " + link},
      {"fifo", {{"pkg/link", AE_IFIFO, "", "", 0644}}, "'pkg/link': it is not a file or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto format : {testing::ArchiveFormat::zip, testing::ArchiveFormat::tar_xz}) {
      // Zip has no hard links or FIFOs.
      const auto& first = c.entries.front();
      if (format == testing::ArchiveFormat::zip &&
          ((first.type == AE_IFREG && first.link.size()) || first.type == AE_IFIFO))
        continue;
      testing::TempDir dir;
      fs::create_directories(dir / "deep/out");
      testing::write_file(dir / "deep/escape.txt", "original");
      std::vector<ArchiveEntry> entries = {ArchiveEntry::file("pkg/ok.txt", "fine")};
      entries.insert(entries.end(), c.entries.begin(), c.entries.end());
      write_archive(dir / "a", format, entries);
      auto extracted = platform::extract_archive(dir / "a", dir / "deep/out", kLimits);
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error().stage, platform::ArchiveError::Stage::entries);
      EXPECT_EQ(extracted.error().text, "refusing entry " + c.refused);
      EXPECT_EQ(testing::read_file(dir / "deep/escape.txt"), "original");
      EXPECT_FALSE(fs::exists("/tmp/trevane-escape-absolute.txt"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "deep/out/pkg/link")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "deep/out/a")));
    }
  }
}

// Every format, including one whose entries declare no size before their content.
constexpr testing::ArchiveFormat kAllFormats[] = {testing::ArchiveFormat::zip,
                                                  testing::ArchiveFormat::tar_xz,
                                                  testing::ArchiveFormat::zip_streamed};

// Writes `entries` as one archive in `dir` and extracts it into the new folder `dir`/out.
std::expected<void, platform::ArchiveError> unpack(const testing::TempDir& dir,
                                                   testing::ArchiveFormat format,
                                                   const std::vector<ArchiveEntry>& entries,
                                                   const platform::UnpackLimits& limits) {
  fs::create_directory(dir / "out");
  write_archive(dir / "a", format, entries);
  return platform::extract_archive(dir / "a", dir / "out", limits);
}

// Everything under `folder`, in bytes.
std::uint64_t bytes_under(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// A small archive cannot fill the disk: past the limit, extraction stops. Where the entries
// declare their sizes, the refused one is not even begun; where they do not (a streamed zip),
// the content is counted as it comes, and no more than the limit reaches the disk.
TEST(ExtractArchive, StopsAtTheSizeLimit) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string refused = "the archive unpacks to more than 1 MiB";
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"one file over", {ArchiveEntry::file("big", std::string(kMiB + 1, '\0'))}, false},
      {"two files over together",
       {ArchiveEntry::file("one", std::string(kMiB / 2, '\0')),
        ArchiveEntry::file("two", std::string(kMiB / 2 + 1, '\0'))},
       false},
      {"exactly the limit",
       {ArchiveEntry::file("one", std::string(kMiB / 2, '\0')),
        ArchiveEntry::file("two", std::string(kMiB / 2, '\0'))},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto format : kAllFormats) {
      SCOPED_TRACE(int(format));
      testing::TempDir dir;
      auto extracted = unpack(dir, format, c.entries, {.bytes = kMiB, .entries = 1000});
      if (c.ok) {
        EXPECT_TRUE(extracted) << extracted.error().text;
        EXPECT_EQ(bytes_under(dir / "out"), kMiB);
        continue;
      }
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error().text, refused);
      EXPECT_LE(bytes_under(dir / "out"), kMiB);
      if (format != testing::ArchiveFormat::zip_streamed) {
        EXPECT_FALSE(fs::exists(dir / "out" / c.entries.back().name));
      }
    }
  }
}

// Empty files and folders cost no bytes but one entry each: past the limit of entries,
// extraction stops before the next one is written.
TEST(ExtractArchive, StopsAtTheEntryLimit) {
  auto empties = [](size_t files, bool with_folder) {
    std::vector<ArchiveEntry> entries;
    if (with_folder) entries.push_back(ArchiveEntry::folder("pkg/"));
    for (size_t i = 0; i < files; ++i)
      entries.push_back(ArchiveEntry::file("pkg/" + std::to_string(i), ""));
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", empties(100, false), true},
      {"one empty file over", empties(101, false), false},
      {"a folder makes one over", empties(100, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto format : kAllFormats) {
      SCOPED_TRACE(int(format));
      testing::TempDir dir;
      auto extracted = unpack(dir, format, c.entries, {.bytes = kLimits.bytes, .entries = 100});
      if (c.ok) {
        EXPECT_TRUE(extracted) << extracted.error().text;
        EXPECT_TRUE(fs::exists(dir / "out" / c.entries.back().name));
        continue;
      }
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error().stage, platform::ArchiveError::Stage::entries);
      EXPECT_EQ(extracted.error().text, "the archive holds more than 100 entries");
      EXPECT_FALSE(fs::exists(dir / "out" / c.entries.back().name));
    }
  }
}

// Runs `body` in a child process that sees a fresh tmpfs of `bytes` at `folder` (a mount
// namespace of its own, so nothing outlives the child). Answers what `body` answered, or
// nothing when this machine does not allow the mount.
std::optional<std::string> in_small_filesystem(const fs::path& folder, size_t bytes,
                                               const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto answer = [&](char kind, const std::string& text) {
      std::string message = kind + text;
      (void)!::write(pipe_fds[1], message.data(), message.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Not privileged: be root in a user namespace of our own.
      uid_t uid = ::getuid();
      gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer('-', "unshare");
      testing::write_file("/proc/self/setgroups", "deny");
      testing::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      testing::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()))
      answer('-', "mount");
    answer('+', body());
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (!message.starts_with('+')) return std::nullopt;
  return message.substr(1);
}

// On a full disk the writes fail; that fails the extraction instead of leaving a file of the
// right length full of zeros.
TEST(ExtractArchive, AFullDiskFailsTheExtraction) {
  testing::TempDir dir;
  fs::create_directory(dir / "out");
  write_archive(dir / "a", testing::ArchiveFormat::tar_xz,
                {ArchiveEntry::file("pkg/ffmpeg", std::string(2 << 20, 'x'), 0755)});
  auto answer = in_small_filesystem(dir / "out", 1 << 20, [&]() -> std::string {
    auto extracted = platform::extract_archive(dir / "a", dir / "out", kLimits);
    return extracted ? "extracted" : extracted.error().text;
  });
  if (!answer) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(*answer, "Write failed: No space left on device (os error 28)");
}

// A link already on disk (from an earlier extraction, say) is never followed out of the
// folder: the entry is written inside it or refused.
TEST(ExtractArchive, NeverWritesThroughALinkOnDisk) {
  testing::TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink("../elsewhere", dir / "out/pkg");
  write_archive(dir / "a", testing::ArchiveFormat::tar_xz,
                {ArchiveEntry::file("pkg/through.txt", "x")});
  (void)platform::extract_archive(dir / "a", dir / "out", kLimits);
  EXPECT_FALSE(fs::exists(dir / "elsewhere/through.txt"));
}

TEST(ExtractArchive, NotAnArchive) {
  testing::TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "page.html", "<html>Not Found</html>");
  auto extracted = platform::extract_archive(dir / "page.html", dir / "out", kLimits);
  ASSERT_FALSE(extracted);
  EXPECT_FALSE(extracted.error().text.empty());

  auto missing = platform::extract_archive(dir / "absent.zip", dir / "out", kLimits);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, platform::ArchiveError::Stage::open);
}

}  // namespace
}  // namespace trevane
