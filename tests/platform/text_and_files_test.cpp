#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.hpp"
#include "platform/http_status.hpp"
#include "platform/utf8.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;

TEST(Utf8, LossyDecodingReplacesEachBrokenSequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain é ✓ 𝄞", "plain é ✓ 𝄞"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                     // one replacement for the whole prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(platform::lossy_utf8(in), out);
    EXPECT_EQ(platform::is_valid_utf8(in), in == out);
  }
}

TEST(HttpStatus, NumberAndReasonPhrase) {
  EXPECT_EQ(platform::status_line_text(404), "404 Not Found");
  EXPECT_EQ(platform::status_line_text(300), "300 Multiple Choices");
  EXPECT_EQ(platform::status_line_text(500), "500 Internal Server Error");
  EXPECT_EQ(platform::status_line_text(299), "299 <unknown status code>");
}

TEST(ReplaceFile, WritesWholeFilesAndLeavesNoTemporaryBehind) {
  testing::TempDir dir;
  auto target = dir / "data.json";
  ASSERT_TRUE(platform::replace_file(target, "first, longer content"));
  ASSERT_TRUE(platform::replace_file(target, "second"));
  EXPECT_EQ(testing::read_file(target), "second");
  ASSERT_TRUE(platform::replace_file(dir / "private.json", "p", 0600));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "private.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  // A folder in the way: the error is the system's, and nothing is left beside it.
  fs::create_directory(dir / "taken");
  auto refused = platform::replace_file(dir / "taken", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST(ReadWholeFile, BytesOrTheSystemText) {
  testing::TempDir dir;
  std::string bytes("a\0b\xFF", 4);
  testing::write_file(dir / "f", bytes);
  EXPECT_EQ(platform::read_whole_file(dir / "f"), bytes);
  EXPECT_EQ(platform::read_whole_file(dir / "nope").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(platform::read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace trevane
