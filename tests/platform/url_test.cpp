#include <gtest/gtest.h>

#include "platform/url.hpp"

namespace trevane {
namespace {

TEST(EncodeUrl, EncodesEachPartWithItsOwnSet) {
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
      {"http://h?a b", "http://h?a%20b"},
      // a scheme that is not special keeps '\'' in its query
      {"foo://h/a b?c'd", "foo://h/a%20b?c'd"},
      // tabs and line breaks vanish; controls and spaces around the address are dropped
      {"\x01 http://h/a\tb\r\nc \x1F", "http://h/abc"},
      {"HTTPS://h/a b", "HTTPS://h/a%20b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::encode_url(in), out) << in;
}

TEST(EncodeUrl, AnAddressWithoutSchemeIsNone) {
  for (std::string_view in : {"", "  ", "host/path", "1http://h/", "://h/", "h t://x/"})
    EXPECT_EQ(platform::encode_url(in), std::nullopt) << in;
}

}  // namespace
}  // namespace trevane
