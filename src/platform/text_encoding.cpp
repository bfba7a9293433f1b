/*
 * Turns bytes in a web encoding into UTF-8, and upper-cases UTF-8 text. A label from outside is
 * trimmed, lower-cased and looked up in kLabels, which gives a canonical name; kEncodings then
 * maps that name to a converter. A byte order mark at the start of the input overrides the label.
 * Decoding tries ICU first, then iconv, while two encodings without a converter are handled
 * directly. Neither decoding nor upper-casing reports an error: malformed input becomes U+FFFD
 * where a converter can tell, and when no conversion is possible the input comes back as it was.
 */
#include "platform/text_encoding.hpp"

#include <iconv.h>
#include <unicode/ucasemap.h>
#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/ascii.hpp"

namespace trevane::platform {
namespace {

// U+FFFD as UTF-8. Its three bytes are one reason the decoders below plan for three output bytes
// per input byte: a single bad byte can grow that much.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
// ICU counts in int32_t; anything larger goes through iconv, which streams.
constexpr size_t kIcuMaxInput = size_t(1) << 28;

// One row per canonical name. The first row must stay utf-8, because encoding_named falls back to
// it. A row with a null converter needs its own branch in decode_to_utf8 ahead of the converter
// lookup.
struct Encoding {
  std::string_view name;  // the web's canonical name
  const char* converter;  // ICU (or iconv) converter name; null for the ones done here
};

// Encodings the web platform knows, with the converter that decodes each.
constexpr std::array kEncodings{
    Encoding{"utf-8", "UTF-8"},
    Encoding{"ibm866", "IBM866"},
    Encoding{"iso-8859-2", "ISO-8859-2"},
    Encoding{"iso-8859-3", "ISO-8859-3"},
    Encoding{"iso-8859-4", "ISO-8859-4"},
    Encoding{"iso-8859-5", "ISO-8859-5"},
    Encoding{"iso-8859-6", "ISO-8859-6"},
    Encoding{"iso-8859-7", "ISO-8859-7"},
    Encoding{"iso-8859-8", "ISO-8859-8"},
    Encoding{"iso-8859-8-i", "ISO-8859-8"},
    Encoding{"iso-8859-10", "ISO-8859-10"},
    Encoding{"iso-8859-13", "ISO-8859-13"},
    Encoding{"iso-8859-14", "ISO-8859-14"},
    Encoding{"iso-8859-15", "ISO-8859-15"},
    Encoding{"iso-8859-16", "ISO-8859-16"},
    Encoding{"koi8-r", "KOI8-R"},
    Encoding{"koi8-u", "KOI8-U"},
    Encoding{"macintosh", "macintosh"},
    Encoding{"windows-874", "windows-874"},
    Encoding{"windows-1250", "windows-1250"},
    Encoding{"windows-1251", "windows-1251"},
    Encoding{"windows-1252", "windows-1252"},
    Encoding{"windows-1253", "windows-1253"},
    Encoding{"windows-1254", "windows-1254"},
    Encoding{"windows-1255", "windows-1255"},
    Encoding{"windows-1256", "windows-1256"},
    Encoding{"windows-1257", "windows-1257"},
    Encoding{"windows-1258", "windows-1258"},
    Encoding{"x-mac-cyrillic", "x-mac-cyrillic"},
    Encoding{"gbk", "GB18030"},  // the web decodes gbk with the gb18030 decoder
    Encoding{"gb18030", "GB18030"},
    Encoding{"big5", "Big5-HKSCS"},
    Encoding{"euc-jp", "EUC-JP"},
    Encoding{"iso-2022-jp", "ISO-2022-JP"},
    Encoding{"shift_jis", "windows-31j"},
    Encoding{"euc-kr", "windows-949"},
    Encoding{"replacement", nullptr},
    Encoding{"utf-16be", "UTF-16BE"},
    Encoding{"utf-16le", "UTF-16LE"},
    Encoding{"x-user-defined", nullptr},
};

// Maps one accepted spelling to a canonical name. `encoding` must match an Encoding::name exactly,
// or encoding_named would quietly choose utf-8. Several labels may share an encoding: "ascii",
// "latin1" and "iso-8859-1" all lead to windows-1252. Labels must be lower case, since the lookup
// lowers only the caller's text.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The web's label table (lower case).
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Unlike isspace, this does not depend on the locale and leaves out the vertical tab.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Finds the table row by exact, case-sensitive comparison, so the name must already be canonical.
// The reference points into a constant table and stays valid for the whole run.
const Encoding& encoding_named(std::string_view name) {
  for (const auto& e : kEncodings)
    if (e.name == name) return e;
  // An unknown name is decoded as utf-8, the first row.
  return kEncodings[0];
}

// Appends one code point as one, two or three bytes of UTF-8. There is no four-byte form, so `cp`
// must be below 0x10000; decode_user_defined, which calls this, goes no higher than 0xF7FF.
// Surrogates are not checked for.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    // The top 4 bits, then two groups of 6. For 0xF780 these are 0xF, 0x1E and 0, giving the bytes
    // EF 9E 80.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// ICU straight to UTF-8; its default callback substitutes U+FFFD for malformed input.
std::optional<std::string> decode_with_icu(std::string_view bytes, const char* converter) {
  // Giving up here sends the caller on to iconv. At the limit of 2^28 bytes the buffer below takes
  // 805,306,384 bytes, which still fits the int32_t that ICU takes as a capacity.
  if (bytes.size() > kIcuMaxInput) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(converter, &status),
                                                         &ucnv_close);
  if (U_FAILURE(status) || !cnv) return std::nullopt;
  // Three bytes of output per byte of input is normally enough for the first try; the 16 extra
  // leave room for very short input.
  std::string out(bytes.size() * 3 + 16, '\0');
  // At most two tries: if the buffer is too small, ICU reports the length it needs, and the second
  // try uses a buffer of that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions do nothing when handed a status that already holds a failure, so the overflow
    // of the first try must be cleared.
    status = U_ZERO_ERROR;
    // The whole input is given again on each try, so a stateful converter such as ISO-2022-JP has
    // to begin in its initial state.
    ucnv_resetToUnicode(cnv.get());
    int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv.get(), out.data(), int32_t(out.size()),
                                   bytes.data(), int32_t(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(size_t(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Cuts off the unused end of the buffer. Without this the text would be followed by zero
    // bytes.
    out.resize(size_t(n));
    return out;
  }
  return std::nullopt;
}

// glibc's iconv for the few converters ICU's data leaves out; each byte it cannot take
// becomes U+FFFD.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const char* converter) {
  iconv_t cd = iconv_open("UTF-8", converter);
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 3);
  char buffer[4096];
  // iconv's signature wants a non-const pointer, but it only advances the pointer and does not
  // write to the input.
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // iconv moves `in` and lowers `in_left` itself, so each round goes on where the last one
  // stopped. The buffer is emptied into `out` every round, which lets a small fixed buffer serve
  // input of any length.
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Done before looking at the result: even a failing call may have converted some characters,
    // and they belong ahead of the replacement character.
    out.append(buffer, size_t(dst - buffer));
    // Either the rest was converted, which ends the loop, or the buffer was full and the next
    // round needs a fresh one. Neither case is bad input.
    if (rc != size_t(-1) || errno == E2BIG) continue;
    out += kReplacementChar;
    if (errno == EINVAL) break;  // cut short at the end
    // Skip just the one byte and try again from the next. With UTF-8 input, the bytes 41 FF 42
    // become "A", U+FFFD, "B".
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

// Bytes below 0x80 stay ASCII; the upper half moves into the private use area, 0x80 to U+F780 and
// 0xFF to U+F7FF. Each byte maps to its own code point, so no input is malformed here.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) append_code_point(out, b < 0x80 ? char32_t(b) : 0xF780 + b - 0x80);
  return out;
}

}  // namespace

// Trims ASCII white space at both ends, lowers the case and returns the first matching row's
// encoding: " UTF8\n" gives "utf-8". An empty or unknown label gives nothing, leaving the default
// to the caller. The returned view points at a string literal, not into `label`, so it may outlive
// the argument.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string lower(label.size(), '\0');
  for (size_t i = 0; i < label.size(); ++i) lower[i] = ascii_lower(label[i]);
  for (const auto& l : kLabels)
    if (l.label == lower) return l.encoding;
  return std::nullopt;
}

// Picks the encoding, then the decoder. An unknown label counts as utf-8, and a byte order mark
// beats any label: FF FE 41 00 labelled "utf-8" is read as utf-16le and gives "A". The mark itself
// is removed and does not appear in the result.
std::string decode_to_utf8(std::string_view bytes, std::string_view label) {
  std::string_view name = encoding_for_label(label).value_or("utf-8");
  // The three marks begin with different bytes, so at most one can match and the order of these
  // tests does not matter.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    name = "utf-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    name = "utf-16le";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    name = "utf-16be";
    bytes.remove_prefix(2);
  }

  // Such input is not decoded at all: however long it is, the result is a single U+FFFD. Since the
  // marks were tested first, input with a mark does not get here under this name.
  if (name == "replacement") return bytes.empty() ? "" : std::string(kReplacementChar);
  if (name == "x-user-defined") return decode_user_defined(bytes);
  if (bytes.empty()) return {};

  // Not null here, because both names without a converter have returned above. That matters: ICU
  // takes a null name as a request for its default converter.
  const char* converter = encoding_named(name).converter;
  // Nothing comes back when the input is over the size limit, ICU cannot open the converter or the
  // conversion fails. iconv then starts again from the first byte.
  if (auto text = decode_with_icu(bytes, converter)) return *std::move(text);
  if (auto text = decode_with_iconv(bytes, converter)) return *std::move(text);
  // No converter at all: never expected, but decoding must not fail.
  if (auto text = decode_with_iconv(bytes, "UTF-8")) return *std::move(text);
  // Last resort: the bytes unchanged, which need not be valid UTF-8.
  return std::string(bytes);
}

// Upper-cases with Unicode's full mappings, so the result can be longer than the input. Text over
// the size limit, or any ICU failure, gives the input back unchanged.
std::string to_upper(std::string_view utf8) {
  if (utf8.size() > kIcuMaxInput) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish dotted I, no Lithuanian dot removal.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(utf8);
  // Most text keeps its length, so 16 spare bytes usually suffice. Ten U+0390 characters do not
  // fit: 20 bytes get a buffer of 36, but each becomes three code points of two bytes, 60 in all.
  // ICU reports 60 and the second try succeeds.
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), int32_t(out.size()), utf8.data(),
                                     int32_t(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // Exactly the needed size, without room for a terminating zero. ICU gives only a warning for
      // that, which U_FAILURE does not count as an error.
      out.assign(size_t(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(size_t(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace trevane::platform
