#include "shell/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "shell/updater.hpp"
#include "test_support.hpp"

namespace trevane::shell {
namespace {

Settings test_settings() {
  Settings settings = Settings::compiled_in();
  settings.account_service_url = "https://accounts.example.test";
  settings.updater_pubkey = "RWSveBIqfFMlngw+cwkoDU/kIiC9ArNSYP88Bb3vhr7F+vALyl0Mg5ZE";
  return settings;
}

TEST(AppConfig, IdentityWindowAndFacilities) {
  auto config = build_app_config(test_settings());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Trevane");
  EXPECT_EQ(config->version, "1.0.2");
  EXPECT_EQ(config->identifier, "com.holmquarry.trevane");
  EXPECT_EQ(config->deep_link_scheme, "trevane");

  const WindowConfig& w = config->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Trevane");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height),
            std::tuple(1200, 800, 900, 600));
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.center);
  EXPECT_TRUE(w.drag_drop_enabled);

  EXPECT_EQ(config->csp, std::nullopt);
  EXPECT_FALSE(config->freeze_prototype);
  EXPECT_EQ(config->asset_scope_allow, std::vector<std::string>{"**"});
  EXPECT_TRUE(config->asset_scope_deny.empty());

  EXPECT_EQ(config->updater_endpoint,
            "https://accounts.example.test/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(config->updater_pubkey, test_settings().updater_pubkey);
  EXPECT_EQ(update_url(*config), "https://accounts.example.test/update/linux/x86_64/1.0.2");

  EXPECT_EQ(config->package.name, "Trevane");
  EXPECT_EQ(config->package.version, "1.0.2");
  EXPECT_EQ(config->package.authors, "Holmquarry");
  EXPECT_EQ(config->package.description, "AI-powered video transitions — a Holmquarry product");
  EXPECT_EQ(config->package.short_name, "trevane");
}

TEST(AppConfig, CompiledInSettingsReachTheUpdater) {
  const AppConfig& config = app_config();
  Settings settings = Settings::compiled_in();
  EXPECT_EQ(config.updater_endpoint,
            settings.account_service_url + "/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(config.updater_pubkey, settings.updater_pubkey);
  EXPECT_EQ(&config, &app_config());
}

TEST(AppConfig, WindowIconIsAnOpaqueIndigoSquareWithAWhiteEmblem) {
  auto config = build_app_config(test_settings());
  ASSERT_TRUE(config) << config.error();
  const WindowIcon& icon = config->window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    auto at = icon.rgba.subspan(static_cast<size_t>((y * 32 + x) * 4), 4);
    return std::array<int, 4>{at[0], at[1], at[2], at[3]};
  };
  std::set<std::array<int, 4>> colours;
  int white = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(pixel(x, y)[3], 255) << x << "," << y;
      if (pixel(x, y) == std::array<int, 4>{255, 255, 255, 255}) ++white;
      colours.insert(pixel(x, y));
    }
  std::array<int, 4> indigo{0x63, 0x66, 0xF1, 255};
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {4, 16}, {27, 16}})
    EXPECT_EQ(pixel(x, y), indigo);
  EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_GT(white, 40);           // an emblem, not a dot
  EXPECT_GT(colours.size(), 2u);  // with intermediate shades at its edges
}

// Width, height and colour type from a PNG's header.
std::tuple<int, int, int> png_header(const std::string& bytes) {
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0, -1};
  return {be32(16), be32(20), static_cast<unsigned char>(bytes[25])};
}

TEST(AppConfig, PackagingIconsAndDesktopEntry) {
  const std::filesystem::path root = TREVANE_SOURCE_DIR;
  for (auto [file, size] :
       {std::pair{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}})
    EXPECT_EQ(png_header(testing::read_file(root / "icons" / file)), std::tuple(size, size, 6))
        << file;

  const char* build_dir = std::getenv("TREVANE_BUILD_DIR");
  ASSERT_NE(build_dir, nullptr);
  auto installed = std::filesystem::path(build_dir) / "src/shell/generated/trevane.desktop";
  for (const auto& desktop : {root / "config/trevane.desktop", installed}) {
    std::string text = testing::read_file(desktop);
    SCOPED_TRACE(desktop.string());
    EXPECT_NE(text.find("\nName=Trevane\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/trevane;\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=trevane\n"), std::string::npos);
    EXPECT_NE(text.find("/trevane %u\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/"), std::string::npos);  // an absolute path
    EXPECT_EQ(std::system(("desktop-file-validate '" + desktop.string() + "'").c_str()), 0);
  }
}

}  // namespace
}  // namespace trevane::shell
