#include <gtest/gtest.h>

#include "platform/url.hpp"
#include "url_rows.hpp"

namespace trevane {
namespace {

using platform::UrlError;

std::string parsed(std::string_view in) {
  auto url = platform::parse_url(in);
  if (!url) return url.error() == UrlError::invalid ? "(invalid)" : "(other scheme)";
  return url->serialize();
}

TEST(ParseUrl, EncodesEachPartWithItsOwnSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://host/files/my video.mp4", "http://host/files/my%20video.mp4"},
      {"https://h/caf\u00e9", "https://h/caf%C3%A9"},
      {"http://h/a%20b%zz?x=%41#%", "http://h/a%20b%zz?x=%41#%"},  // '%' is left alone
      // path: space " # < > ? ^ ` { } and controls; '|' and '\'' stay
      {"http://h/\"<>^`{}|'\x01\x7F", "http://h/%22%3C%3E%5E%60%7B%7D|'%01%7F"},
      // query of a special scheme: space " < > '; '`', '{', '}' and '?' stay
      {"http://h/p?a b\"<>'`{}?", "http://h/p?a%20b%22%3C%3E%27`{}?"},
      // fragment: space " < > `; '\'' and '#' stay
      {"http://h/p#f g\"<>`'#", "http://h/p#f%20g%22%3C%3E%60'#"},
      // user name and password: the userinfo set, split at the first ':' and the last '@'
      {"http://us er:p@ss:w@h:8080/p", "http://us%20er:p%40ss%3Aw@h:8080/p"},
      {"http://h?a b", "http://h/?a%20b"},
      // tabs and line breaks vanish; controls and spaces around the address are dropped
      {"\x01 http://h/a\tb\r\nc \x1F", "http://h/abc"},
      {"HTTPS://h/a b", "https://h/a%20b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parsed(in), out) << in;
}

// What a request would otherwise send elsewhere: "\" ends the host and separates segments, dot
// segments in any spelling step up, and a NUL is no part of a host.
TEST(ParseUrl, ReadsAddressesAsABrowserDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:1234\\@127.0.0.1:5678/x", "http://127.0.0.1:1234/@127.0.0.1:5678/x"},
      {"http://h/a\\b\\c", "http://h/a/b/c"},
      {"http://h/a/%2E%2E/b", "http://h/b"},
      {"http://h/a/.%2e/./b/%2E", "http://h/b/"},
      {std::string("http://a\0b/", 11), "(invalid)"},
      {"http://a%00b/", "(invalid)"},
      {"http:\\\\host\\x", "http://host/x"},
      {"http:host/x", "http://host/x"},
      {"HTTP://EXAMPLE.com:80/", "http://example.com/"},
      {"https://h:443/", "https://h/"},
      {"https://h:80/", "https://h:80/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
      {"http://b\u00fccher.example/", "http://xn--bcher-kva.example/"},
      {"http://h:65536/", "(invalid)"},
      {"http://user@/", "(invalid)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parsed(in), out) << in;
}

TEST(ParseUrl, RefusesAddressesWithoutAnHttpScheme) {
  for (std::string_view in : {"", "  ", "host/path", "1http://h/", "://h/", "h t://x/", "http"})
    EXPECT_EQ(parsed(in), "(invalid)") << in;
  for (std::string_view in : {"foo://h/a b", "ftp://h/", "file:///tmp/x", "ws://h/", "mailto:a@b"})
    EXPECT_EQ(parsed(in), "(other scheme)") << in;
}

// Every http and https row of the standard's own test data.
TEST(ParseUrl, AgreesWithTheStandardsTestData) {
  for (const auto& row : testing::url_rows()) {
    const std::string input = row["input"];
    const std::string expected = row.contains("failure") ? "(invalid)" : row["href"];
    EXPECT_EQ(parsed(input), expected) << "input: " << row["input"].dump();
  }
}

}  // namespace
}  // namespace trevane
