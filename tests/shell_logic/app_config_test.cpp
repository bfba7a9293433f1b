/*
 * Checks the configuration that build_app_config derives from a Settings value, and the packaging
 * files that have to agree with it. The first tests build a config from fixed settings, or read
 * the shared app_config(), and compare identity, window, updater and icon values. The packaging
 * tests read PNG headers and desktop entries from the source and build trees. The last test runs
 * the install script in a throwaway home and follows a link from gio and xdg-open to a stub
 * program that records its arguments. TREVANE_BUILD_DIR must be set in the environment.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "shell/updater.hpp"
#include "test_support.hpp"

namespace trevane::shell {
namespace {

// Replaces the account address and updater key, so the endpoint expected below can be spelled out
// whatever address was compiled in.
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
  EXPECT_TRUE(w.resizable && w.closable && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.center);
  EXPECT_TRUE(w.drag_drop_enabled);

  EXPECT_EQ(config->updater_endpoint,
            "https://accounts.example.test/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(config->updater_pubkey, test_settings().updater_pubkey);
  // The {{...}} parts stay unfilled in the config; update_url puts in linux, x86_64 and the
  // version 1.0.2.
  EXPECT_EQ(update_url(*config), "https://accounts.example.test/update/linux/x86_64/1.0.2");

  EXPECT_EQ(config->package.name, "Trevane");
  EXPECT_EQ(config->package.version, "1.0.2");
}

TEST(AppConfig, CompiledInSettingsReachTheUpdater) {
  const AppConfig& config = app_config();
  Settings settings = Settings::compiled_in();
  EXPECT_EQ(config.updater_endpoint,
            settings.account_service_url + "/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(config.updater_pubkey, settings.updater_pubkey);
  // The same address twice shows that app_config() hands out one shared object instead of building
  // one per call.
  EXPECT_EQ(&config, &app_config());
}

TEST(AppConfig, WindowIconIsAnOpaqueIndigoSquareWithAWhiteEmblem) {
  auto config = build_app_config(test_settings());
  ASSERT_TRUE(config) << config.error();
  const WindowIcon& icon = config->window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. This and the two size checks stop the test on failure,
  // because pixel() below would otherwise slice past the end of the data.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row, so (x, y) starts at byte (y * 32 + x) * 4: (16, 16) at 2112, and (31,
  // 31) at 4092, the last four bytes.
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
  // The corners show that the background is a full square without rounding. The two points at half
  // height, each with four pixels between it and the side, show that the emblem keeps clear of the
  // edges.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {4, 16}, {27, 16}})
    EXPECT_EQ(pixel(x, y), indigo);
  EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_GT(white, 40);           // an emblem, not a dot
  EXPECT_GT(colours.size(), 2u);  // with intermediate shades at its edges
}

// Width, height and colour type from a PNG's header.
std::tuple<int, int, int> png_header(const std::string& bytes) {
  // PNG stores numbers with the high byte first, so 00 00 01 00 reads as 256. The casts keep bytes
  // of 0x80 and above from being sign-extended over the other bytes.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  // The signature takes 8 bytes and the IHDR chunk 25, so 33 bytes cover the offsets read below.
  // The -1 colour type matches no expected tuple, which makes an unreadable file fail the
  // comparison.
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0, -1};
  return {be32(16), be32(20), static_cast<unsigned char>(bytes[25])};
}

TEST(AppConfig, PackagingIconsAndDesktopEntry) {
  const std::filesystem::path root = TREVANE_SOURCE_DIR;
  // Colour type 6 is RGB with alpha. The @2x file is the double-density form of 128, hence 256
  // pixels.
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
    // The newlines on both sides make the search match a whole line, not a longer key or value
    // that merely contains the text.
    EXPECT_NE(text.find("\nName=Trevane\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/trevane;\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=trevane\n"), std::string::npos);
    EXPECT_NE(text.find("/trevane %u\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/"), std::string::npos);  // an absolute path
    EXPECT_EQ(std::system(("desktop-file-validate '" + desktop.string() + "'").c_str()), 0);
  }
}

// Inside single quotes the shell leaves everything alone except the quote itself, which is written
// by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns the first matching line without its newline, or an empty string. The search includes the
// preceding newline, so the very first line of the text is never found.
std::string line_starting(const std::string& text, std::string_view start) {
  size_t at = text.find("\n" + std::string(start));
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The install script's entry, read by GLib and by xdg-open without a desktop environment:
// both hand the link to the program, whatever characters its path holds.
TEST(AppConfig, TheInstalledDesktopEntryHandsLinksToTheProgram) {
  const std::filesystem::path root = TREVANE_SOURCE_DIR;
  // The characters ?, %, & and = would show any splitting, decoding or shell expansion on the way,
  // since the link must arrive unchanged.
  const std::string link = "trevane://localhost/auth/verify?token=a%2Bb&x=1";
  struct Case {
    const char* folder;
    std::string exec;     // "{}" stands for the folder's parent
    bool generic_opener;  // xdg-open's generic mode cannot run a program whose path has a space
  };
  // Two layers of escaping apply. Quoting in Exec puts a backslash before $, ` and \, and the
  // entry's string format then doubles each backslash. In the file a dollar sign therefore reads
  // \\$ and a single backslash becomes four.
  for (const auto& c : std::vector<Case>{
           {"plain", "Exec={}/plain/trevane %u", true},
           {"with space", "Exec=\"{}/with space/trevane\" %u", false},
           {"it's $5", "Exec=\"{}/it's \\\\$5/trevane\" %u", false},
           {"back\\slash`", "Exec=\"{}/back\\\\\\\\slash\\\\`/trevane\" %u", false},
       }) {
    SCOPED_TRACE(c.folder);
    testing::TempDir home;
    const auto exe = home / c.folder / "trevane";
    const auto args = home / "args";
    std::filesystem::create_directories(exe.parent_path());
    // The stub writes one argument per line, so a split link would show as extra lines. It renames
    // the finished file into place, so the waiting loop below cannot read it half written.
    testing::write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + sh_quoted(args.string()) +
                                 ".part\nmv " + sh_quoted(args.string()) + ".part " +
                                 sh_quoted(args.string()) + "\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // A session without a desktop environment, its folders in `home`.
    const char* path = std::getenv("PATH");
    // env -i drops the caller's variables, so entries and defaults of the user running the tests
    // do not come into play.
    const std::string env = "env -i PATH=" + sh_quoted(path ? path : "/usr/bin:/bin") +
                            " HOME=" + sh_quoted(home.path().string()) +
                            " XDG_DATA_HOME=" + sh_quoted((home / "data").string()) +
                            " XDG_CONFIG_HOME=" + sh_quoted((home / "config").string()) +
                            " XDG_DATA_DIRS=" + sh_quoted((home / "none").string()) +
                            " DISPLAY=:99 ";
    ASSERT_EQ(std::system((env + sh_quoted((root / "scripts/install-desktop").string()) + " " +
                           sh_quoted(exe.string()))
                              .c_str()),
              0);
    const auto entry = home / "data/applications/trevane.desktop";
    std::string exec = c.exec;
    exec.replace(exec.find("{}"), 2, home.path().string());
    EXPECT_EQ(line_starting(testing::read_file(entry), "Exec="), exec);
    EXPECT_EQ(std::system(("desktop-file-validate " + sh_quoted(entry.string())).c_str()), 0);

    // GLib's reading of the entry; the program is started and not waited for.
    ASSERT_EQ(std::system((env + "gio launch " + sh_quoted(entry.string()) + " " + sh_quoted(link) +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    // Waits at most 500 * 20 ms, or 10 seconds. If the file never appears, the comparison below
    // sees an empty string and fails instead of reading a missing file.
    for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(std::filesystem::exists(args) ? testing::read_file(args) : "", link + "\n");

    if (c.generic_opener) {
      // Removes what gio's run left, so the file checked next can come only from xdg-open. There
      // is no waiting loop here: the check relies on xdg-open returning after the program has run.
      std::filesystem::remove(args);
      EXPECT_EQ(std::system((env + "xdg-open " + sh_quoted(link)).c_str()), 0);
      EXPECT_EQ(std::filesystem::exists(args) ? testing::read_file(args) : "", link + "\n");
    }
  }
}

}  // namespace
}  // namespace trevane::shell
