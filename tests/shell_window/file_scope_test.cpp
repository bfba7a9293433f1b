// The files the page may read: exactly those picked or dropped, however the path is written,
// and not a file that a link later puts in their place.
#include "shell/file_scope.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace trevane::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileScope, AllowsOnlyPickedFilesWhicheverWayTheyAreNamed) {
  TempDir dir;
  write_file(dir / "picked.png", "a");
  write_file(dir / "other.png", "b");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "picked.png", dir / "link-to-picked.png");
  shell::FileScope scope;
  scope.allow((dir / "picked.png").string());
  scope.allow("relative/picked.png");  // ignored: only absolute paths come from the dialog

  struct Case {
    fs::path path;
    bool allowed;
  };
  for (const auto& [path, allowed] : std::initializer_list<Case>{
           {dir / "picked.png", true},
           {dir / "sub/../picked.png", true},
           {dir / "./picked.png", true},
           {dir / "link-to-picked.png", true},  // the same file
           {dir / "other.png", false},
           {dir / "picked.png/..", false},
           {dir.path(), false},
           {"relative/picked.png", false},
           {"", false},
       })
    EXPECT_EQ(scope.allows(path.string()), allowed) << path;
}

TEST(FileScope, APickedFileReplacedByALinkElsewhereIsNoLongerAllowed) {
  TempDir dir;
  write_file(dir / "picked.png", "a");
  write_file(dir / "secret.txt", "s");
  shell::FileScope scope;
  scope.allow((dir / "picked.png").string());
  fs::remove(dir / "picked.png");
  fs::create_symlink(dir / "secret.txt", dir / "picked.png");
  EXPECT_FALSE(scope.allows((dir / "picked.png").string()));
}

TEST(FileScope, ADroppedFileThatDoesNotExistYetStaysComparable) {
  TempDir dir;
  shell::FileScope scope;
  scope.allow((dir / "gone.mp4").string());
  EXPECT_TRUE(scope.allows((dir / "gone.mp4").string()));
  EXPECT_FALSE(scope.allows((dir / "gone.mp").string()));
}

}  // namespace
}  // namespace trevane::testing
