// The fast writers and the one-pass reader against nlohmann's own reading and writing, on
// random JSON texts (and damaged copies of them) in every form the files can take.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "json/json_rewrite.hpp"
#include "json/json_text.hpp"

namespace trevane {
namespace {

using nlohmann::json;

// nlohmann's text with exponents in the shortest form ("e+20" → "e20", "e-05" → "e-5"): the
// text the JSON writers gave before they had a writer of their own.
std::string reference_text(const json& value, int indent) {
  // The replace handler turns bad UTF-8 into U+FFFD; the default one throws, and some of the
  // values compared here hold such bytes. An indent of -1 gives the text on one line.
  std::string text = value.dump(indent, ' ', false, json::error_handler_t::replace);
  std::string out;
  // Only exponents of numbers may be shortened, so strings are tracked: "e+05" between quotes must
  // come out untouched, and an escaped quote must not count as the end of its string.
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out.push_back(c);
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == 'e' && i + 1 < text.size() &&
               (text[i + 1] == '+' || text[i + 1] == '-' || std::isdigit(text[i + 1]))) {
      // A plus is dropped and a minus kept, then leading zeros go as long as another digit
      // follows: 1e-05 becomes 1e-5, and an exponent never loses its last digit. The e that ends
      // true or false does not get here, as no sign or digit comes after it.
      if (text[i + 1] == '+')
        ++i;
      else if (text[i + 1] == '-')
        out.push_back(text[++i]);
      while (i + 2 < text.size() && text[i + 1] == '0' && std::isdigit(text[i + 2])) ++i;
    }
  }
  return out;
}

// Random JSON texts: member order as it comes, keys that repeat, white space anywhere, every
// escape and number form, nesting up to a few levels.
class RandomTexts {
 public:
  explicit RandomTexts(unsigned seed) : random_(seed) {}

  std::string text() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

  // One byte deleted, inserted or replaced.
  std::string damaged(std::string text) {
    // Bytes that can change how a text reads: structure marks, parts of numbers, a backslash, a
    // raw tab, NUL, and two bytes that are not valid UTF-8 by themselves.
    static const std::string kBytes = std::string("\",:[]{} 0-e.\\\tx\xff\xc3", 18) + '\0';
    // The position may be one past the last byte. Insertion then appends, while deletion and
    // replacement do nothing, so a "damaged" copy can equal its original.
    size_t at = pick(text.size() + 1);
    char byte = kBytes[pick(kBytes.size())];
    switch (pick(3)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        text.insert(text.begin() + at, byte);
        break;
      default:
        if (at < text.size()) text[at] = byte;
    }
    return text;
  }

 private:
  // A plain remainder is used because the results of the standard distributions differ between
  // libraries, while mt19937 gives the same numbers everywhere. n must not be 0.
  size_t pick(size_t n) { return random_() % n; }
  template <size_t N>
  const char* one_of(const char* const (&choices)[N]) {
    return choices[pick(N)];
  }

  void space(std::string& out) {
    static const char* const kSpace[] = {"", "", "", " ", "\n  ", "\t", "\r\n", "  \n    "};
    out += one_of(kSpace);
  }
  // Joins 0 to length - 1 pieces, so a length of 6 gives at most five. The pieces are pasted as
  // JSON source, which is why their escapes are already written out.
  void string(std::string& out, const char* const* pieces, size_t count, size_t length) {
    out.push_back('"');
    for (size_t n = pick(length); n > 0; --n) out += pieces[pick(count)];
    out.push_back('"');
  }
  void value(std::string& out, int depth) {
    // The last few look like exponents or opening brackets, to catch code that treats the inside
    // of a string as numbers or nesting.
    static const char* const kPieces[] = {
        "a",
        "Zed",
        "é",
        "😀",
        "\\\"",
        "\\\\",
        "\\/",
        "/",
        "\\b",
        "\\f",
        "\\n",
        "\\r",
        "\\t",
        "\\u0001",
        "\\u001F",
        "\\u00e9",
        "\\u00E9",
        "\\u20ac",
        "\\u0000",
        "\\u0041",
        "\\u0022",
        "\x7f",
        "\\ud83d\\ude00",
        "e+05",
        " ",
        "1e5",
        "[{",
    };
    // Many of these sit at a limit: the ends of the signed and unsigned 64-bit ranges and the
    // integers one past them, the smallest double, and exponents a double cannot hold. Others give
    // one value in several spellings, such as 1E2 and 1e+2.
    static const char* const kNumbers[] = {
        "0",
        "-0",
        "5",
        "-5",
        "5.0",
        "5.50",
        "1e20",
        "1E2",
        "1e+2",
        "1e-5",
        "-2.5e+16",
        "0.1",
        "1e15",
        "1e16",
        "0.000",
        "123456789012345678",
        "1e400",
        "1e-400",
        "4.9e-324",
        "0.30000000000000004",
        "1.5e300",
        "9223372036854775807",
        "-9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775809",
        "100000000000000000000",
    };
    static const char* const kKeys[] = {
        "\"a\"", "\"b\"",     "\"B\"",        "\"id\"",   "\"é\"", "\"\"",   "\"zz\"", "\"a b\"",
        "\"~\"", "\"clipA\"", "\"a\\u0062\"", "\"\\\"\"", "\"1\"", "\"aa\"", "\"ab\"", "\"Z\"",
    };
    // Choices 0 to 4 are plain values and 5 to 7 are containers. From depth 4 on only the first
    // five can be drawn, which ends the recursion: at most four containers lie inside one another.
    switch (pick(depth < 4 ? 8 : 5)) {
      case 0:
        out += one_of({"true", "false", "null"});
        break;
      case 1:
        out += one_of(kNumbers);
        break;
      case 2:
      case 3:
      case 4:
        string(out, kPieces, std::size(kPieces), 6);
        break;
      case 5:
      case 6: {
        out.push_back('[');
        space(out);
        for (size_t n = pick(5), i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out.push_back(']');
        break;
      }
      default: {
        out.push_back('{');
        space(out);
        for (size_t n = pick(5), i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          space(out);
          out += one_of(kKeys);
          space(out);
          out.push_back(':');
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out.push_back('}');
      }
    }
  }

  // text() and damaged() draw from this one sequence, so an added or removed draw changes the
  // texts that follow, even with the same seed.
  std::mt19937 random_;
};

// The one-pass reading answers what the tree's reading answers, or leaves the text to it.
void expect_read_alike(const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(text));
  auto tree = json_text::parse(text);
  std::string out;
  // A false here is not a failure: it means the text is left to the tree, so only an accepted text
  // has its output compared.
  if (json_text::rewrite_compact(text, 128, out)) {
    ASSERT_TRUE(tree) << "the one-pass reader took a text that the tree's reading refuses";
    EXPECT_EQ(out, json_text::compact(*tree));
  }
  // The caller must not notice which way was taken, so the full answer is compared for good and
  // bad texts alike, down to the error message.
  auto answer = json_text::compact_from_text(text);
  if (tree)
    EXPECT_EQ(answer, json_text::compact(*tree));
  else
    EXPECT_EQ(answer, Result<std::string>(fail(tree.error())));
}

TEST(JsonTextEquivalence, OnePassReadingMatchesTheTree) {
  RandomTexts texts(20240611);
  // Counts the texts that parse; without it, a generator that made mostly bad JSON would leave the
  // test comparing little but errors.
  int whole = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = texts.text();
    whole += bool(json_text::parse(text));
    expect_read_alike(text);
    for (int k = 0; k < 4; ++k) expect_read_alike(texts.damaged(text));
    // An ASSERT inside expect_read_alike leaves only that function, so the loop has to look for
    // failures itself. It stops at the first bad text instead of reporting thousands.
    if (HasFailure()) return;
  }
  EXPECT_GT(whole, 1000);  // most of the undamaged texts are good JSON
}

TEST(JsonTextEquivalence, OnePassReadingTakesTheUsualTexts) {
  json entry = json::parse(R"({"id":"gen-1","timestamp":1718000000000,"prompt":"a \"q\" é 😀\n",
      "results":[{"sizeMb":5.5,"elapsedSeconds":62,"videoUrl":"https://x/v.mp4"}],
      "upscaled":[],"extra":{"big":1e21,"small":2.5e-7,"none":null,"yes":true,"n":-3}})");
  json list = json::array({entry, entry, json::object(), json::array(), "", 0});
  // compact_from_text would give the right answer for these even by way of the tree, so the loop
  // asks rewrite_compact directly whether it took them.
  const std::vector<std::string> usual = {
      json_text::pretty(list),
      json_text::compact(list),
      list.dump(4),
      " \t[1, 2]\r\n",
      R"({"b":1,"a":{"d":[],"c":{}}})",  // members out of order
      R"(["\u00e9\u20ac\/\b\f\n\r\t\u0001\u0000\""])",
      "-0",
      "18446744073709551615",
      "-9223372036854775808",
      "4.9e-324",
  };
  for (const auto& text : usual) {
    std::string out;
    EXPECT_TRUE(json_text::rewrite_compact(text, 128, out)) << text;
    expect_read_alike(text);
  }
}

// Texts that nlohmann's reading judges: answered as before, errors included.
TEST(JsonTextEquivalence, TheRestIsLeftToTheTree) {
  // Being left to the tree does not make a text wrong: the surrogate pair, for one, is valid JSON.
  // The explicit length of 5 keeps the bytes from the NUL onwards, which a plain literal would
  // lose.
  const std::vector<std::string> rest = {
      "",
      "\xEF\xBB\xBF[]",
      "[1] x",
      std::string("[1]\0x", 5),
      R"({"a":1,"a":2})",
      R"({"a\u0062":1})",
      R"(["\ud83d\ude00"])",
      R"(["\udc00"])",
      "18446744073709551616",
      "-9223372036854775809",
      "1e400",
      "1e-400",
      "[\"\xff\"]",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const auto& text : rest) {
    std::string out;
    EXPECT_FALSE(json_text::rewrite_compact(text, 128, out)) << text;
    expect_read_alike(text);
  }
  std::string out;
  // The limit itself is still accepted: 128 levels pass, while the 129 in the table above do not.
  EXPECT_TRUE(json_text::rewrite_compact(std::string(128, '[') + std::string(128, ']'), 128, out));
}

TEST(JsonTextEquivalence, WritersMatchNlohmannsText) {
  RandomTexts texts(7);
  // Bad UTF-8, NaN and infinity cannot come out of parsing a text, so they are built by hand.
  // nlohmann writes the last two as null.
  std::vector<json> values = {
      json("bad \xff UTF-8 \xc3"),
      json::object({{"k\xfe", "v"}, {"ok", "\xe2\x82"}}),
      std::numeric_limits<double>::quiet_NaN(),
      json::array({std::numeric_limits<double>::infinity(), -0.0, 0.0, 1e-7, 1e300}),
      json::array(
          {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
      // Numbers whose digits from the library differ from the shortest ones std::to_chars gives.
      json::array(
          {132.67794650536499, 663342822032153.3, 3.0364933696218072e16, -2.5229237582082789e-228}),
  };
  // Texts that do not parse are passed over, so the loop runs until there are 400 values, however
  // many texts that takes.
  while (values.size() < 400)
    if (auto value = json_text::parse(texts.text())) values.push_back(std::move(*value));
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(json_text::compact(value), reference_text(value, -1));
    EXPECT_EQ(json_text::pretty(value), reference_text(value, 2));
  }

  // A long list is written in slices; the pieces join up to the same text.
  json list(values);
  std::string pieces;
  EXPECT_TRUE(json_text::write_pretty(list, [&](std::string_view piece) {
    pieces.append(piece);
    return true;
  }));
  EXPECT_EQ(pieces, reference_text(list, 2));
}

TEST(JsonTextEquivalence, WritingStopsWhenTheSinkDoes) {
  json list = json::array();
  // The prompts alone come to 20000 × 50 = 1,000,000 bytes, so that the output needs more than
  // three pieces.
  for (int i = 0; i < 20000; ++i) list.push_back({{"id", i}, {"prompt", std::string(50, 'p')}});
  // The second value holds the list as a member, so stopping is also checked where the long list
  // is not the outermost value.
  for (const json& value : {list, json{{"list", list}}}) {
    int pieces = 0;
    // The sink agrees twice and refuses the third piece. A count of exactly 3 shows that no piece
    // is sent after the refusal.
    EXPECT_FALSE(json_text::write_pretty(value, [&](std::string_view) { return ++pieces < 3; }));
    EXPECT_EQ(pieces, 3);
  }
}

}  // namespace
}  // namespace trevane
