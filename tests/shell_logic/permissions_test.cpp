/*
 * Checks which page commands the shell allows, for which window and page, and which links the
 * opener accepts. A table of grants is turned into sorted keys of the form plugin:facility|command
 * and compared with granted_commands(), then tried one by one through command_allowed. Further
 * tests use near misses of those keys, other window labels and a page that is not the packaged
 * one, all of which must be refused. A command granted on purpose has to be added to the table and
 * to the expected count.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace trevane::shell {
namespace {

// The commands the main window's page holds, by facility, written out independently of the
// configuration files so that an edit there that grants or drops a command is caught.
const std::map<std::string, std::vector<std::string>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "platform_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "write_text_file"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"shell", {"open", "execute"}},
    {"updater", {"check", "download_and_install"}},
    {"process", {"restart"}},
};

// Sorting is needed because the table follows reading order: plugin:app|platform_version is listed
// last in its group but sorts before plugin:app|register_listener.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  for (const auto& [facility, commands] : kGranted)
    for (const auto& command : commands) keys.push_back("plugin:" + facility + "|" + command);
  std::ranges::sort(keys);
  return keys;
}

TEST(Permissions, GrantsExactlyTheMainWindowCapability) {
  auto expected = expected_keys();
  // A fixed total catches a slip in the table itself, which the comparison below would miss if the
  // configuration had the same slip.
  EXPECT_EQ(expected.size(), 109u);
  // Comparing the whole lists makes an extra or repeated grant fail just as a missing one does.
  EXPECT_EQ(granted_commands(), expected);
  for (const auto& key : expected) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(command_allowed(key, "main", true));
  }
}

TEST(Permissions, RefusesCommandsOutsideTheGrants) {
  // Apart from real commands that are not granted, the list holds keys that a loose comparison
  // would let through: another letter case, a trailing space, an empty facility or command, and a
  // missing prefix or separator.
  for (const char* key : {
           "plugin:updater|download",  // only the combined download-and-install is granted
           "plugin:updater|install",
           "plugin:window|set_title",  // no window setter
           "plugin:window|set_size",
           "plugin:window|close",
           "plugin:window|set_fullscreen",
           "plugin:webview|set_webview_size",
           "plugin:fs|write_file",
           "plugin:fs|remove",
           "plugin:fs|rename",
           "plugin:process|exit",
           "plugin:shell|kill",
           "plugin:opener|open_path",
           "plugin:Dialog|open",  // keys are compared exactly
           "plugin:dialog|open ",
           "plugin:dialog|",
           "plugin:|open",
           "dialog|open",
           "plugin:dialog",
           "",
           "extract_frames",
       }) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(command_allowed(key, "main", true));
  }
}

TEST(Permissions, BindsGrantsToTheMainWindowShowingThePackagedPage) {
  struct Case {
    std::string label;
    bool packaged;
  };
  // Each case gets one condition wrong and keeps the other right. The last label has an explicit
  // length of 6, because compared as a C string it would stop at the zero byte and equal "main".
  for (const auto& [label, packaged] : std::vector<Case>{
           {"main", false},  // a remote page in the main window
           {"other", true},
           {"main2", true},
           {"Main", true},
           {"", true},
           {std::string("main\0x", 6), true},
       }) {
    SCOPED_TRACE(label + (packaged ? " packaged" : " remote"));
    // Every granted key is tried, so no single command can be exempt from the window and page
    // conditions.
    for (const auto& key : expected_keys()) EXPECT_FALSE(command_allowed(key, label, packaged));
  }
}

TEST(Permissions, RefusalText) {
  EXPECT_EQ(not_allowed_message("plugin:updater|download"),
            "Command plugin:updater|download not allowed by ACL");
}

TEST(Permissions, TellsPlatformCommandsFromTheAppsOwn) {
  // The answer depends on the form of the key, not on a grant: the prefix, a facility, the
  // separator and a command must all be there, with neither name empty.
  for (const char* key : {"plugin:dialog|open", "plugin:deep-link|get_current"})
    EXPECT_TRUE(is_platform_command(key)) << key;
  for (const char* key :
       {"extract_frames", "server_get_me", "plugin:dialog", "plugin:|open", "plugin:dialog|", ""})
    EXPECT_FALSE(is_platform_command(key)) << key;
}

TEST(OpenerScope, OpensOnlyWebMailAndPhoneLinks) {
  // Only the scheme decides here, not the host, so plain http to a loopback port passes like any
  // other web address.
  for (const char* url : {
           "https://trevane.invalid/terms",
           "http://127.0.0.1:8080/checkout?session=1",
           "mailto:support@trevane.invalid?subject=Trevane%20Feedback",
           "tel:+441234567890",
           "HTTPS://TREVANE.INVALID/privacy",  // schemes are case-insensitive
           "Mailto:support@trevane.invalid",
       }) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  // After the foreign schemes come malformed addresses: a single slash after https:, a scheme with
  // nothing behind it, a bare path and an empty string. The last group holds whitespace, which is
  // refused at the start, in the middle and as a newline that would put a second address behind an
  // acceptable one.
  for (const char* url : {
           "file:///etc/passwd",
           "javascript:alert(1)",
           "data:text/html,<script>alert(1)</script>",
           "ftp://example.com/file",
           "smb://host/share",
           "trevane://auth/verify?token=x",
           "https:/example.com",
           "https",
           "/etc/passwd",
           "",
           " https://example.com",
           "https://example.com/a b",
           "https://example.com/\nfile:///etc/passwd",
       }) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace trevane::shell
