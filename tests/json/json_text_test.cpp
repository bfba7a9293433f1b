#include <gtest/gtest.h>

#include "json/json_text.hpp"

namespace trevane {
namespace {

using nlohmann::json;

TEST(JsonText, CompactSortsKeysByBytes) {
  json body = {{"prompt", "p"}, {"aspect_ratio", "16:9"}, {"Zed", 1}, {"cfg_scale", nullptr}};
  EXPECT_EQ(json_text::compact(body),
            R"({"Zed":1,"aspect_ratio":"16:9","cfg_scale":null,"prompt":"p"})");
}

TEST(JsonText, PrettyForm) {
  EXPECT_EQ(json_text::pretty(json::array()), "[]");
  EXPECT_EQ(json_text::pretty(json::object()), "{}");
  EXPECT_EQ(json_text::pretty(nullptr), "null");
  json entry = json::parse(R"([{"prompt":"a/\"b\"\\\u0001\u001f\b\t\n\f\r é","id":5,"sizeMb":5.5,
                                "big":1e300,"nested":{"z":[],"a":{}}}])");
  EXPECT_EQ(json_text::pretty(entry),
            "[\n"
            "  {\n"
            "    \"big\": 1e300,\n"
            "    \"id\": 5,\n"
            "    \"nested\": {\n"
            "      \"a\": {},\n"
            "      \"z\": []\n"
            "    },\n"
            "    \"prompt\": \"a/\\\"b\\\"\\\\\\u0001\\u001f\\b\\t\\n\\f\\r é\",\n"
            "    \"sizeMb\": 5.5\n"
            "  }\n"
            "]");
}

TEST(JsonText, NumbersInTheirShortestForm) {
  json values = json::parse(R"([5, 5.5, 5.0, 1e20, 1e-5, 1.5e-300, -2.5e+16, 1e15, "e+05", true])");
  EXPECT_EQ(json_text::compact(values),
            R"([5,5.5,5.0,1e20,1e-5,1.5e-300,-2.5e16,1e15,"e+05",true])");
  EXPECT_EQ(json_text::pretty(json::parse("[1e-7]")), "[\n  1e-7\n]");
}

TEST(JsonText, ParseLimitsNestingAndNamesThePlace) {
  EXPECT_TRUE(json_text::parse(std::string(128, '[') + std::string(128, ']')));
  auto deep = json_text::parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(json_text::parse("\"" + std::string(500, '[') + "\""));

  auto trailing = json_text::parse("[1]\n x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find(" at line 2 column "), std::string::npos) << trailing.error();
  // nlohmann would take a NUL for the end of the text and ignore what follows.
  auto nul = json_text::parse(std::string("[1]\0x", 5));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "unexpected NUL character at line 1 column 4");
  EXPECT_FALSE(json_text::parse(""));
  EXPECT_FALSE(json_text::parse("\xEF\xBB\xBF[]"));
  EXPECT_FALSE(json_text::parse("1e999"));
  EXPECT_TRUE(json_text::parse(" \t[1]\r\n"));
}

// JSON.stringify writes a string that holds a lone UTF-16 surrogate with a \u escape of it;
// UTF-8 cannot hold one, so it reads as U+FFFD. Pairs read as their character.
TEST(JsonText, LoneSurrogatesReadAsReplacementCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["a\ud800b"])", "a\uFFFDb"},
      {R"(["\uDC00"])", "\uFFFD"},
      {R"(["\udbff"])", "\uFFFD"},
      {R"(["\ud800\u0041"])", "\uFFFDA"},
      {R"(["\udc00\ud800"])", "\uFFFD\uFFFD"},
      {R"(["\ud800\ud800\udc00"])", "\uFFFD\U00010000"},
      {R"(["\ud83d\ude00 \\ud800"])", "\U0001F600 \\ud800"},  // an escaped backslash
  };
  for (const auto& [text, string] : cases) {
    auto value = json_text::parse(text);
    ASSERT_TRUE(value) << text << ": " << value.error();
    EXPECT_EQ(*value, json::array({string})) << text;
  }
  auto key = json_text::parse(R"({"k\ud800": 1})");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (json{{"k\uFFFD", 1}}));
  // An error after one is placed as in the text as it came.
  auto after = json_text::parse(R"(["\ud800", x])");
  auto plain = json_text::parse(R"(["\u0041", x])");
  ASSERT_FALSE(after);
  ASSERT_FALSE(plain);
  auto place = [](const std::string& error) { return error.substr(error.rfind(" at line ")); };
  EXPECT_EQ(place(after.error()), place(plain.error())) << after.error();
}

TEST(JsonText, DepthOfValues) {
  auto nested = [](int levels) {
    json value = "leaf";
    for (int i = 0; i < levels; ++i) value = i % 2 ? json::array({value}) : json{{"k", value}};
    return value;
  };
  EXPECT_FALSE(json_text::deeper_than("text", 0));
  EXPECT_TRUE(json_text::deeper_than(json::array(), 0));
  EXPECT_FALSE(json_text::deeper_than(nested(128), 128));
  EXPECT_TRUE(json_text::deeper_than(nested(129), 128));
  // The depth that counts is the deepest branch's, not the first one's.
  EXPECT_TRUE(json_text::deeper_than(json::array({1, json::object(), nested(128)}), 128));
  // As parse() counts: the deepest text it reads is as deep as the limit.
  EXPECT_FALSE(json_text::deeper_than(
      *json_text::parse(std::string(128, '[') + std::string(128, ']')), json_text::kMaxDepth));
}

TEST(JsonText, DescribesValues) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},           {true, "boolean `true`"},
      {false, "boolean `false`"},  {5, "integer `5`"},
      {-5, "integer `-5`"},        {2.5, "floating point `2.5`"},
      {"x", "string \"x\""},       {"a\"b\n", "string \"a\\\"b\\n\""},
      {json::array(), "sequence"}, {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_text::describe(value), text);
}

}  // namespace
}  // namespace trevane
