#include "platform/windows/powershell.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace trevane::platform {
namespace {

TEST(ExpandArchiveCommand, SingleQuotesOfEveryKindAreDoubled) {
  const std::vector<std::array<std::string, 3>> cases = {
      {"C:\\Users\\ann\\AppData\\Local\\app\\bin\\ffmpeg.zip",
       "C:\\Users\\ann\\AppData\\Local\\app\\bin",
       "Expand-Archive -Force -Path 'C:\\Users\\ann\\AppData\\Local\\app\\bin\\ffmpeg.zip' "
       "-DestinationPath 'C:\\Users\\ann\\AppData\\Local\\app\\bin'"},
      {"C:\\Users\\O'Brien\\f.zip", "C:\\Users\\O'Brien",
       "Expand-Archive -Force -Path 'C:\\Users\\O''Brien\\f.zip' -DestinationPath "
       "'C:\\Users\\O''Brien'"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "''",
       "Expand-Archive -Force -Path 'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be' "
       "-DestinationPath ''''''"},
      {"plain \"double\" $x", "",
       "Expand-Archive -Force -Path 'plain \"double\" $x' "
       "-DestinationPath ''"},
  };
  for (const auto& [archive, destination, command] : cases)
    EXPECT_EQ(windows::expand_archive_command(archive, destination), command);
}

}  // namespace
}  // namespace trevane::platform
