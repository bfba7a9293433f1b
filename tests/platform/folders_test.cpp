#include <gtest/gtest.h>

#include <optional>

#include "platform/folders.hpp"

namespace trevane {
namespace {

struct FolderCase {
  const char *home, *xdg_config, *xdg_data;
  std::string config, data;  // expected, or the error text
};

TEST(Folders, XdgFirstThenHomeThenNothing) {
  const std::vector<FolderCase> cases = {
      {"/home/u", "/x/conf", "/x/data", "/x/conf/com.holmquarry.trevane",
       "/x/data/com.holmquarry.trevane"},
      {"/home/u", nullptr, nullptr, "/home/u/.config/com.holmquarry.trevane",
       "/home/u/.local/share/com.holmquarry.trevane"},
      // Relative or empty XDG values are not usable.
      {"/home/u", "rel/conf", "", "/home/u/.config/com.holmquarry.trevane",
       "/home/u/.local/share/com.holmquarry.trevane"},
      {nullptr, "/x/conf", nullptr, "/x/conf/com.holmquarry.trevane",
       "Could not determine local data directory"},
      {"", nullptr, nullptr, "Could not determine config directory",
       "Could not determine local data directory"},
      {"relative", nullptr, nullptr, "Could not determine config directory",
       "Could not determine local data directory"},
  };
  for (const auto& c : cases) {
    auto folders =
        platform::app_folders(c.xdg_config, c.xdg_data, c.home, "com.holmquarry.trevane");
    auto text = [](const Result<std::filesystem::path>& r) { return r ? r->string() : r.error(); };
    EXPECT_EQ(text(folders.config_dir()), c.config);
    EXPECT_EQ(text(folders.data_dir()), c.data);
  }
}

TEST(Folders, CacheIsXdgFirstThenHomeThenNone) {
  struct Case {
    const char *xdg_cache, *home;
    std::optional<std::filesystem::path> cache;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"/x/cache", "/home/u", "/x/cache/com.holmquarry.trevane"},
           {nullptr, "/home/u", "/home/u/.cache/com.holmquarry.trevane"},
           {"rel/cache", "/home/u", "/home/u/.cache/com.holmquarry.trevane"},
           {"", nullptr, std::nullopt},
           {nullptr, "relative", std::nullopt},
       })
    EXPECT_EQ(platform::app_cache_folder(c.xdg_cache, c.home, "com.holmquarry.trevane"), c.cache)
        << (c.xdg_cache ? c.xdg_cache : "(unset)");
}

}  // namespace
}  // namespace trevane
