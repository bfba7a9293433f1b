#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "platform/archive.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::write_archive;

TEST(ExtractArchive, ZipAndTarXzByContentNotName) {
  const std::vector<ArchiveEntry> entries = {
      ArchiveEntry::folder("pkg/"),
      ArchiveEntry::file("pkg/bin/tool", "#!/bin/sh\n", 0755),
      ArchiveEntry::file("pkg/readme.txt", "hello"),
      ArchiveEntry::symlink("pkg/latest", "bin/tool"),
  };
  for (auto format : {testing::ArchiveFormat::zip, testing::ArchiveFormat::tar_xz}) {
    testing::TempDir dir;
    // The name says nothing about the format.
    write_archive(dir / "download.bin", format, entries);
    fs::create_directory(dir / "out");
    auto extracted = platform::extract_archive(dir / "download.bin", dir / "out");
    ASSERT_TRUE(extracted) << extracted.error().text;
    EXPECT_EQ(testing::read_file(dir / "out/pkg/readme.txt"), "hello");
    EXPECT_EQ(testing::read_file(dir / "out/pkg/latest"), "#!/bin/sh\n");
    auto perms = fs::status(dir / "out/pkg/bin/tool").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  }
}

TEST(ExtractArchive, ReplacesFilesOfAnEarlierExtraction) {
  testing::TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "out/a.txt", "old and longer");
  write_archive(dir / "x.zip", testing::ArchiveFormat::zip, {ArchiveEntry::file("a.txt", "new")});
  ASSERT_TRUE(platform::extract_archive(dir / "x.zip", dir / "out"));
  EXPECT_EQ(testing::read_file(dir / "out/a.txt"), "new");
}

// Nothing may land outside the destination, whatever the entry says.
TEST(ExtractArchive, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    ArchiveEntry entry;
  };
  const std::vector<Case> cases = {
      {"parent", ArchiveEntry::file("../escape.txt", "x")},
      {"nested parent", ArchiveEntry::file("pkg/../../escape.txt", "x")},
      {"absolute", ArchiveEntry::file("/tmp/trevane-escape-absolute.txt", "x")},
      {"symlink out", ArchiveEntry::symlink("pkg/link", "../../escape.txt")},
      {"absolute symlink", ArchiveEntry::symlink("pkg/link", "/etc/passwd")},
      {"hardlink out", ArchiveEntry::hardlink("pkg/hard", "../escape.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto format : {testing::ArchiveFormat::zip, testing::ArchiveFormat::tar_xz}) {
      if (format == testing::ArchiveFormat::zip && c.entry.type == AE_IFREG && c.entry.link.size())
        continue;
      testing::TempDir dir;
      fs::create_directories(dir / "deep/out");
      testing::write_file(dir / "deep/escape.txt", "original");
      write_archive(dir / "a", format, {ArchiveEntry::file("pkg/ok.txt", "fine"), c.entry});
      auto extracted = platform::extract_archive(dir / "a", dir / "deep/out");
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error().stage, platform::ArchiveError::Stage::entries);
      EXPECT_NE(extracted.error().text.find("refusing entry"), std::string::npos)
          << extracted.error().text;
      EXPECT_EQ(testing::read_file(dir / "deep/escape.txt"), "original");
      EXPECT_FALSE(fs::exists("/tmp/trevane-escape-absolute.txt"));
      EXPECT_FALSE(fs::exists(dir / "deep/out/pkg/link"));
    }
  }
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
  (void)platform::extract_archive(dir / "a", dir / "out");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/through.txt"));
}

TEST(ExtractArchive, NotAnArchive) {
  testing::TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "page.html", "<html>Not Found</html>");
  auto extracted = platform::extract_archive(dir / "page.html", dir / "out");
  ASSERT_FALSE(extracted);
  EXPECT_FALSE(extracted.error().text.empty());

  auto missing = platform::extract_archive(dir / "absent.zip", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, platform::ArchiveError::Stage::open);
}

}  // namespace
}  // namespace trevane
