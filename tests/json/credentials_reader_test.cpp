/*
 * Pins down what stored_credentials_from_str makes of JSON text: two optional strings on success,
 * or an error that names a line and column. Both tests walk a table and put each text through that
 * one call, with a trace that shows which text was at work. The first table covers the object and
 * array forms; the second compares whole messages, so a change of wording or of the counted place
 * breaks it.
 */
#include <gtest/gtest.h>

#include "json/records.hpp"

namespace trevane {
namespace {

// nested_array(2) gives [[]]: the innermost pair is an empty array, so a depth of 1 or more is
// valid JSON, while 0 gives an empty string.
std::string nested_array(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StoredCredentialsReader, Accepts) {
  struct Case {
    std::string text;
    std::optional<std::string> auth_token;
    std::optional<std::string> fal_key;
  };
  // The array form goes by position, auth_token first. Depths of 200 and 300 lie past the 128
  // levels where json_text::parse stops, so members the reader does not know must be skipped
  // without that limit.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, std::nullopt},
      {"{}\n", std::nullopt, std::nullopt},
      {" \t\r\n{ }", std::nullopt, std::nullopt},
      {R"({"auth_token": "abc", "fal_key": null})", "abc", std::nullopt},
      {R"({"fal_key": "f", "auth_token": null})", std::nullopt, "f"},
      {R"(["t", "f"])", "t", "f"},
      {R"([null, null])", std::nullopt, std::nullopt},
      {R"({"auth_token": "a\"b\\c\/d\u00e9\ud83d\ude00\n"})", "a\"b\\c/d\u00e9\U0001F600\n",
       std::nullopt},
      {R"({"other": {"x": [1, -2.5e3, true, false, null, "s"]}, "auth_token": "t"})", "t",
       std::nullopt},
      {R"({"deep": )" + nested_array(200) + R"(, "fal_key": "k"})", std::nullopt, "k"},
      {R"({"deep": )" + std::string(300, '[') + "{}" + std::string(300, ']') + "}", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto r = stored_credentials_from_str(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->auth_token, c.auth_token);
    EXPECT_EQ(r->fal_key, c.fal_key);
  }
}

TEST(StoredCredentialsReader, RefusesWithPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1: in {"auth_token": 5} the key fills columns 2 to 13 and the 5 stands at
  // 16. A field whose value is an object or array is refused at the opening bracket, but an array
  // that is too short only at its closing one, once its length is known.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\nx", "trailing characters at line 3 column 1"},
      {R"({"auth_token": "a", "auth_token": "b"})",
       "duplicate field `auth_token` at line 1 column 34"},
      {R"({"auth_token": 5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"fal_key": {}})", "invalid type: map, expected a string at line 1 column 13"},
      {R"({"fal_key": [1]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"auth_token": true})",
       "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {"5", "invalid type: integer `5`, expected struct StoredCredentials at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct StoredCredentials at line 1 column 3"},
      {"null", "invalid type: null, expected struct StoredCredentials at line 1 column 4"},
      {"[]",
       "invalid length 0, expected struct StoredCredentials with 2 elements at line 1 "
       "column 2"},
      {R"(["t"])",
       "invalid length 1, expected struct StoredCredentials with 2 elements at line 1 "
       "column 5"},
      {R"(["t", "f", "x"])", "trailing characters at line 1 column 12"},
      {R"(["t", "f",])", "trailing comma at line 1 column 11"},
      {R"({"auth_token": "a",})", "trailing comma at line 1 column 20"},
      {R"({"auth_token" "a"})", "expected `:` at line 1 column 15"},
      {R"({auth_token: 1})", "key must be a string at line 1 column 2"},
      {R"({"auth_token": })", "expected value at line 1 column 16"},
      {R"({"auth_token":)", "EOF while parsing a value at line 1 column 14"},
      {R"({"other": )", "EOF while parsing a value at line 1 column 10"},
      {R"({"auth_token": "a")", "EOF while parsing an object at line 1 column 18"},
      {R"({"x": [1, 2)", "EOF while parsing a list at line 1 column 11"},
      {R"({"auth_token": "abc)", "EOF while parsing a string at line 1 column 19"},
      {R"({"auth_token": "a\qb"})", "invalid escape at line 1 column 19"},
      {"{\"auth_token\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {R"({"auth_token": nul})", "expected ident at line 1 column 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = stored_credentials_from_str(c.text);
    // error() is read only from a refusal, so a text that is wrongly accepted ends the test here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace trevane
