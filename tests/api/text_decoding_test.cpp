// Reply bodies to text: the charset of a Content-Type, byte-order marks, malformed input, and
// the upper-casing of status words.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <optional>

#include "api/server_response.hpp"
#include "platform/text_encoding.hpp"

namespace trevane {
namespace {

TEST(CharsetLabel, ComesFromAWellFormedContentTypeOnly) {
  // The label keeps its spelling, and the first charset parameter wins, so koi8-r beats the latin1
  // after it. A malformed header falls back to utf-8 even when a charset can be made out in it, as
  // in the unterminated quote.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "utf-8"},
      {"application/json", "utf-8"},
      {"application/json; charset=ISO-8859-1", "ISO-8859-1"},
      {"application/json;charset=utf-16le", "utf-16le"},
      {"text/plain; charset=\"UTF-16BE\"", "UTF-16BE"},
      {"text/plain; format=flowed; Charset=latin1", "latin1"},
      {"text/plain; charset=koi8-r; charset=latin1", "koi8-r"},
      {"text/plain;", "utf-8"},
      {"text/plain; charset=caf\xC3\xA9", "utf-8"},  // not visible ASCII
      {"json", "utf-8"},                             // no subtype
      {"text/plain; charset", "utf-8"},              // parameter without value
      {"text/plain; charset=\"latin1", "utf-8"},     // unterminated quote
      {"text/plain charset=latin1", "utf-8"},
  };
  for (const auto& [header, label] : cases) {
    SCOPED_TRACE(header.value_or("(absent)"));
    EXPECT_EQ(api::charset_label(header), label);
  }
}

TEST(EncodingLabels, AreMatchedWithoutCaseOrSurroundingSpace) {
  // Several labels share one encoding: latin1, US-ASCII and iso-8859-1 all give windows-1252,
  // which is why byte 0x80 decodes to the euro sign under latin1 below. Space is ignored around a
  // label but not inside it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"utf-8", "utf-8"},
      {" UTF8\t", "utf-8"},
      {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"iso-8859-1", "windows-1252"},
      {"utf-16", "utf-16le"},
      {"unicodeFFFE", "utf-16be"},
      {"sjis", "shift_jis"},
      {"gb2312", "gbk"},
      {"iso-2022-kr", "replacement"},
      {"utf-32", std::nullopt},
      {"", std::nullopt},
      {"latin 1", std::nullopt},
  };
  for (const auto& [label, name] : cases) {
    SCOPED_TRACE(label);
    auto got = platform::encoding_for_label(label);
    // Copies the name into a std::string so that both sides have the same type, with nullopt for
    // an unknown label.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, name);
  }
}

// The expected text is always UTF-8, whatever encoding the bytes are in.
struct DecodeCase {
  std::string label;
  std::string bytes;
  std::string text;
};

TEST(DecodeToUtf8, FollowsBomThenLabelAndReplacesMalformedInput) {
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs, at which a plain literal would end. Some literals are split
  // because a following "b" would be read as part of the hex escape. F0 9F 98 could begin a valid
  // character, so it gives one U+FFFD; ED A0 80 cannot, so each byte gives its own. An unknown
  // label is read as UTF-8, and an odd last byte in UTF-16 becomes one U+FFFD.
  const std::vector<DecodeCase> cases = {
      // byte-order marks win over the label and are dropped
      {"latin1", "\xEF\xBB\xBF{}", "{}"},
      {"utf-8", "\xFF\xFE{\0}\0"s, "{}"},
      {"utf-8", "\xFE\xFF\0{\0}"s, "{}"},
      {"utf-16be", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      // only the first mark is a mark
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      // labels
      {"latin1", "caf\xE9 \x80 \x81", "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
      {"utf-16le", "a\0\xE9\0"s, "a\xC3\xA9"},
      {"utf-16be", "\0a\x20\xAC"s, "a\xE2\x82\xAC"},
      {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"koi8-r", "\xC1", "\xD0\xB0"},
      {"iso-8859-16", "\xA1", "\xC4\x84"},
      {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
      {"iso-2022-kr", "anything", "\xEF\xBF\xBD"},
      {"iso-2022-kr", "", ""},
      {"no-such-label", "\xC3\xA9", "\xC3\xA9"},
      // malformed input: one U+FFFD per maximal bad sequence
      {"utf-8", "a\xF0\x9F\x98z", "a\xEF\xBF\xBDz"},
      {"utf-8", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8", "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"utf-8", "nul\0ok"s, "nul\0ok"s},
      {"utf-16le",
       "a\0\x00\xD8"
       "b\0"s,
       "a\xEF\xBF\xBD"
       "b"},
      {"utf-16le", "a\0b"s, "a\xEF\xBF\xBD"},
      {"utf-8", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + testing::PrintToString(c.bytes));
    EXPECT_EQ(platform::decode_to_utf8(c.bytes, c.label), c.text);
  }
}

TEST(ToUpper, UsesFullUnicodeMappingWhateverTheLocale) {
  // Upper-casing may change the number of characters: the sharp s becomes "SS" and the single "fi"
  // ligature becomes "FI", so a mapping of one character to one would fail here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"processing", "PROCESSING"},
      {"in_queue", "IN_QUEUE"},
      {"Succeed", "SUCCEED"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"\xEF\xAC\x81n", "FIN"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"", ""},
  };
  for (const auto& [word, upper] : cases) EXPECT_EQ(platform::to_upper(word), upper) << word;

  // A Turkish default locale would turn "i" into a dotted capital I.
  std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  EXPECT_EQ(platform::to_upper("failed"), "FAILED");
  // The default locale belongs to the whole process, so it is put back for later tests. EXPECT
  // does not leave the function, so this runs even when the check above fails.
  uloc_setDefault(saved.c_str(), &status);
}

}  // namespace
}  // namespace trevane
