// Reads credentials.json's text without building a tree. Unknown members are skipped
// with a stack of their own, so any nesting depth is fine there.
#include <cstdint>
#include <vector>

#include "json/json_text.hpp"
#include "json/records.hpp"

namespace trevane {
namespace {

using nlohmann::json;

// Walks the text once with a single cursor, `pos_`, that each method leaves just past what it
// read. read() picks the object or the array form by the first byte, and both take their two
// fields through optional_string(). Members under other keys go to skip_value(), which checks
// their syntax and keeps nothing. Failures return at once as a message with line and column, so
// the first fault in text order is the one reported. A Reader serves one call of read(), since
// nothing rewinds the cursor.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // An object need not name either field, while an array must hold both. Any other kind of value
  // is read only so that the error can name it, so a malformed one such as `tru` gives its syntax
  // error instead.
  Result<StoredCredentials> read() {
    skip_ws();
    if (eof()) return error("EOF while parsing a value");
    StoredCredentials out;
    if (peek() == '{') {
      if (auto e = object(out); !e) return fail(e.error());
    } else if (peek() == '[') {
      if (auto e = array(out); !e) return fail(e.error());
    } else {
      auto found = scalar();
      if (!found) return fail(found.error());
      return error(json_text::invalid_type(*found, "struct StoredCredentials"), pos_);
    }
    skip_ws();
    // Only whitespace may follow the value. The +1 counts the first stray byte as read, so the
    // column lands on it.
    if (!eof()) return error("trailing characters", pos_ + 1);
    return out;
  }

 private:
  using Status = Result<std::monostate>;
  static constexpr std::monostate ok{};

  bool eof() const { return pos_ >= text_.size(); }
  // Does no bounds check, so eof() must be ruled out before each call.
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // `consumed` is how many bytes were read when the fault showed; it places the column.
  std::unexpected<std::string> error(const std::string& message, size_t consumed) const {
    consumed = std::min(consumed, text_.size());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < consumed; ++i)
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return fail(message + " at line " + std::to_string(line) + " column " +
                std::to_string(consumed - line_start));
  }
  std::unexpected<std::string> error(const std::string& message) const {
    // The byte under the cursor is the faulty one but not yet passed, so it is counted in; at the
    // end of the text there is none to count.
    return error(message, eof() ? text_.size() : pos_ + 1);
  }

  Status object(StoredCredentials& out) {
    ++pos_;  // {
    // A flag for each field rather than a look at the stored value, because a field given as null
    // must still count as seen when its key comes again.
    bool seen_token = false, seen_fal = false;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
      return ok;
    }
    while (true) {
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (peek() != '"') return error("key must be a string");
      auto key = string();
      if (!key) return fail(key.error());
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      ++pos_;
      skip_ws();
      // optional_string() peeks without checking for the end, so this test has to come first.
      if (eof()) return error("EOF while parsing a value");
      if (*key == "auth_token" || *key == "fal_key") {
        bool& seen = *key == "auth_token" ? seen_token : seen_fal;
        if (seen) return error("duplicate field `" + *key + "`", pos_);
        seen = true;
        auto value = optional_string();
        if (!value) return fail(value.error());
        (*key == "auth_token" ? out.auth_token : out.fal_key) = std::move(*value);
      } else if (auto skipped = skip_value(); !skipped) {
        return fail(skipped.error());
      }
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return ok;
      }
      if (peek() != ',') return error("expected `,` or `}`");
      ++pos_;
      skip_ws();
      // Checked here because the top of the loop would report the brace as a key that is not a
      // string.
      if (!eof() && peek() == '}') return error("trailing comma");
    }
  }

  // The fields by position: element 0 is auth_token and element 1 is fal_key. Either may be null,
  // but neither may be left out.
  Status array(StoredCredentials& out) {
    ++pos_;  // [
    for (int i = 0; i < 2; ++i) {
      skip_ws();
      if (eof()) return error("EOF while parsing a list");
      if (peek() == ']') {
        if (i > 0) return error("trailing comma");
        return error("invalid length 0, expected struct StoredCredentials with 2 elements");
      }
      auto value = optional_string();
      if (!value) return fail(value.error());
      (i == 0 ? out.auth_token : out.fal_key) = std::move(*value);
      skip_ws();
      if (eof()) return error("EOF while parsing a list");
      if (peek() == ']') {
        if (i == 0)
          return error("invalid length 1, expected struct StoredCredentials with 2 elements");
        // Reached only with i equal to 1, so both fields have been set.
        ++pos_;
        return ok;
      }
      if (peek() != ',') return error("expected `,` or `]`");
      ++pos_;
    }
    // Two values and another comma have been read by now, so nothing that follows can be right; a
    // closing bracket only changes the message.
    skip_ws();
    if (!eof() && peek() == ']') return error("trailing comma");
    return error("trailing characters");
  }

  // Gives an empty optional for null and the decoded text for a string. Anything else is an error,
  // and the cursor must not be at the end on entry.
  Result<std::optional<std::string>> optional_string() {
    if (peek() == '"') {
      auto s = string();
      if (!s) return fail(s.error());
      return std::optional<std::string>(std::move(*s));
    }
    if (peek() == 'n') {
      if (auto e = literal("null"); !e) return fail(e.error());
      return std::optional<std::string>();
    }
    start_ = pos_;
    // Strings and null are handled above, so this yields a boolean, a number or a container. A
    // number is read to its end, which puts the column on its last digit.
    auto found = scalar();
    if (!found) return fail(found.error());
    return error(json_text::invalid_type(*found, "a string"), pos_);
  }

  // Does not look at what follows the word: `nullx` passes here, and the caller then stops at the
  // `x`, where it expects a comma or a closing bracket.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return error("EOF while parsing a value");
      if (peek() != c) return error("expected ident");
      ++pos_;
    }
    return ok;
  }

  // Reads one value that is not a field, only to describe it (arrays and objects are not
  // entered: their kind is enough).
  Result<json> scalar() {
    start_ = pos_;
    char c = peek();
    // A container is described by its kind alone; its opening bracket places the error.
    if (c == '[') {
      ++pos_;
      return json::array();
    }
    if (c == '{') {
      ++pos_;
      return json::object();
    }
    if (c == '"') {
      auto s = string();
      if (!s) return fail(s.error());
      return json(*s);
    }
    if (c == 't') {
      if (auto e = literal("true"); !e) return fail(e.error());
      return json(true);
    }
    if (c == 'f') {
      if (auto e = literal("false"); !e) return fail(e.error());
      return json(false);
    }
    if (c == 'n') {
      if (auto e = literal("null"); !e) return fail(e.error());
      return json(nullptr);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return error("expected value");
  }

  Result<json> number() {
    size_t begin = pos_;
    bool fraction = false;
    if (peek() == '-') ++pos_;
    if (eof()) return error("EOF while parsing a value");
    // A leading zero stands alone, so `012` is read as 0 and the `1` is left for the caller to
    // refuse.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return error("invalid number");
    }
    if (!eof() && peek() == '.') {
      fraction = true;
      ++pos_;
      if (eof() || peek() < '0' || peek() > '9') return error("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      fraction = true;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof() || peek() < '0' || peek() > '9') return error("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    // Copied because strtod needs a terminating zero, which a view into the text does not have.
    std::string digits(text_.substr(begin, pos_ - begin));
    // Negative integers go through the signed parser and the rest through the unsigned one, so
    // values up to 18446744073709551615 stay integers.
    if (!fraction) {
      try {
        if (digits[0] == '-') return json(std::stoll(digits));
        return json(std::stoull(digits));
      } catch (...) {
        // Too large for 64 bits: described as a float, like any JSON reader would read it.
      }
    }
    return json(std::strtod(digits.c_str(), nullptr));
  }

  // Expects a code point that is no surrogate; string() sees to that. For example 0x20AC takes the
  // third branch and becomes the bytes E2 82 AC.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // Takes exactly four digits of either case, the highest first: `00e9` gives 0xE9. A bad digit is
  // already passed when the error is made, so the column falls on it.
  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return error("EOF while parsing a string");
      char c = peek();
      ++pos_;
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= uint32_t(c - 'A' + 10);
      else
        return error("invalid escape", pos_);
    }
    return v;
  }

  // Starts on the opening quote and ends just past the closing one, returning the text with its
  // escapes decoded. Bytes of 0x80 and above are copied unchanged.
  Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (eof()) return error("EOF while parsing a string");
      char c = peek();
      ++pos_;
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (eof()) return error("EOF while parsing a string");
      char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(cp.error());
          if (*cp >= 0xDC00 && *cp <= 0xDFFF)
            return error("lone leading surrogate in hex escape", pos_);
          // The first half of a pair must be followed directly by an escape with the second half.
          // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u")
              return error("unexpected end of hex escape", std::min(pos_ + 1, text_.size()));
            pos_ += 2;
            auto low = hex4();
            if (!low) return fail(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF)
              return error("lone leading surrogate in hex escape", pos_);
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return error("invalid escape", pos_);
      }
    }
  }

  // Passes over any JSON value without a depth limit.
  Status skip_value() {
    // Stands in for recursion, so nesting costs a byte of heap per level instead of call stack.
    std::vector<char> stack;  // '[' or '{' for each open container
    // Each turn reads the start of one value. For `{"a":[1]}` the first turn pushes the brace and
    // reads the key, the second pushes the bracket, and the third reads 1, after which the inner
    // loop pops both and returns.
    while (true) {
      skip_ws();
      if (eof()) return error("EOF while parsing a value");
      char c = peek();
      if (c == '[' || c == '{') {
        ++pos_;
        stack.push_back(c);
        skip_ws();
        // An empty container is already complete, so it drops to the closing loop below; another
        // turn would take its closing bracket for a value and fail.
        if (!eof() && peek() == (c == '[' ? ']' : '}')) {
          ++pos_;
          stack.pop_back();
        } else if (c == '{') {
          if (auto k = member_key(); !k) return k;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (auto s = string(); !s) return fail(s.error());
      } else {
        if (auto v = scalar(); !v) return fail(v.error());
      }
      // After a complete value: close containers or move to the next element.
      while (true) {
        // Tested before any whitespace or end check, since what follows the outermost value is for
        // the caller to judge.
        if (stack.empty()) return ok;
        skip_ws();
        if (eof())
          return error(stack.back() == '[' ? "EOF while parsing a list"
                                           : "EOF while parsing an object");
        char close = stack.back() == '[' ? ']' : '}';
        if (peek() == close) {
          ++pos_;
          stack.pop_back();
          // The container just closed is itself a complete value in the one around it, so the same
          // checks run again one level up.
          continue;
        }
        if (peek() != ',')
          return error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (!eof() && peek() == close) return error("trailing comma");
        // In an object the next key and its colon are consumed here, so the outer loop finds a
        // value next in either kind of container.
        if (stack.back() == '{')
          if (auto k = member_key(); !k) return k;
        break;
      }
    }
  }

  // Reads `"key":` inside a skipped object.
  Status member_key() {
    skip_ws();
    if (eof()) return error("EOF while parsing an object");
    if (peek() != '"') return error("key must be a string");
    if (auto s = string(); !s) return fail(s.error());
    skip_ws();
    if (eof()) return error("EOF while parsing an object");
    if (peek() != ':') return error("expected `:`");
    ++pos_;
    return ok;
  }

  // A view of the caller's text, which must outlive the Reader; the strings handed out are copies.
  std::string_view text_;
  // Index of the next unread byte, at most text_.size().
  size_t pos_ = 0;
  size_t start_ = 0;
};

}  // namespace

Result<StoredCredentials> stored_credentials_from_str(std::string_view text) {
  return Reader(text).read();
}

}  // namespace trevane
