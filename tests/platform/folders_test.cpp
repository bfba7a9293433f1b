#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

using testing::ScopedEnv;

struct FolderCase {
  std::optional<std::string> home, xdg_config, xdg_data;
  std::string config, data;  // expected, or the error text
};

TEST(Folders, XdgFirstThenHomeThenNothing) {
  const std::vector<FolderCase> cases = {
      {"/home/u", "/x/conf", "/x/data", "/x/conf/com.holmquarry.trevane",
       "/x/data/com.holmquarry.trevane"},
      {"/home/u", std::nullopt, std::nullopt, "/home/u/.config/com.holmquarry.trevane",
       "/home/u/.local/share/com.holmquarry.trevane"},
      // Relative or empty XDG values are not usable.
      {"/home/u", "rel/conf", "", "/home/u/.config/com.holmquarry.trevane",
       "/home/u/.local/share/com.holmquarry.trevane"},
      {std::nullopt, "/x/conf", std::nullopt, "/x/conf/com.holmquarry.trevane",
       "Could not determine local data directory"},
      {"", std::nullopt, std::nullopt, "Could not determine config directory",
       "Could not determine local data directory"},
      {"relative", std::nullopt, std::nullopt, "Could not determine config directory",
       "Could not determine local data directory"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.xdg_config),
        data("XDG_DATA_HOME", c.xdg_data);
    auto text = [](const Result<std::filesystem::path>& r) { return r ? r->string() : r.error(); };
    EXPECT_EQ(text(platform::app_config_dir()), c.config);
    EXPECT_EQ(text(platform::app_data_dir()), c.data);
  }
}

}  // namespace
}  // namespace trevane
