#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "call_faults.hpp"
#include "platform/files.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// "moved", "kept out" (the name was taken), or the error text.
std::string outcome(const Result<bool>& placed) {
  if (!placed) return placed.error();
  return *placed ? "moved" : "kept out";
}

// Putting a file in place only if the name is free works the same whether the filesystem
// renames that way or refuses the flag (then the file is linked into place): an existing file
// is kept, and no temporary file stays behind either way.
TEST(PendingFile, PutInPlaceOnlyIfAbsentWhereverTheFileLives) {
  for (int refusal : {0, EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    testing::TempDir dir;
    std::optional<testing::NoReplaceRefused> refused;
    if (refusal != 0) refused.emplace(refusal);

    auto first = platform::PendingFile::create(dir / "key");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->write("first"));
    EXPECT_EQ(outcome(first->commit_if_absent()), "moved");

    auto second = platform::PendingFile::create(dir / "key");
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->write("second"));
    EXPECT_EQ(outcome(second->commit_if_absent()), "kept out");

    EXPECT_EQ(testing::read_file(dir / "key"), "first");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});

    testing::write_file(dir / "history.json", "old");
    EXPECT_EQ(outcome(platform::rename_if_absent(dir / "history.json", dir / "aside.json")),
              "moved");
    testing::write_file(dir / "history.json", "new");
    EXPECT_EQ(outcome(platform::rename_if_absent(dir / "history.json", dir / "aside.json")),
              "kept out");
    EXPECT_EQ(testing::read_file(dir / "aside.json"), "old");
    EXPECT_EQ(testing::read_file(dir / "history.json"), "new");
  }
  // Any other refusal is the answer.
  testing::TempDir dir;
  testing::NoReplaceRefused refused(EXDEV);
  testing::write_file(dir / "a", "");
  EXPECT_EQ(outcome(platform::rename_if_absent(dir / "a", dir / "b")),
            "Invalid cross-device link (os error 18)");
}

// A new file that cannot be locked could be swept away by another save as a dead writer's
// leftover: creating it fails instead, and leaves nothing behind.
TEST(PendingFile, AFileThatCannotBeLockedIsNotCreated) {
  testing::TempDir dir;
  testing::write_file(dir / "data.json", "kept");
  testing::LockFails lock_fails(ENOLCK);
  auto file = platform::PendingFile::create(dir / "data.json");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "No locks available (os error 37)");
  EXPECT_EQ(platform::replace_file(dir / "data.json", "new").error(),
            "No locks available (os error 37)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.json"});
  EXPECT_EQ(testing::read_file(dir / "data.json"), "kept");
}

}  // namespace
}  // namespace trevane
