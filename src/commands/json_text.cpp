/*
 * Writes JSON values and strings as text, parses text under a depth limit, and words type errors.
 * compact() and pretty() let nlohmann write the value and then shorten its exponents, while
 * quote() escapes a lone string without building a JSON value. parse() scans the nesting before
 * the real parser runs and reports both kinds of failure with a line and column. describe() and
 * invalid_type() phrase what was found for messages to the page.
 */
#include "commands/json_text.hpp"

#include <cstdio>

namespace trevane::json_text {

namespace {

// The writer prints exponents as "e+20" and "e-05"; the shortest form that reads back the
// same is "e20" and "e-5". Outside strings an "e" followed by a sign or digit can only be
// an exponent ("true" and "false" end in "e", but never before one).
void shorten_exponents(std::string& text) {
  // Rewrites in place: `out` never passes the characters already read, so nothing unread is
  // overwritten.
  size_t out = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    text[out++] = c;
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == 'e' && i + 1 < text.size() &&
               (text[i + 1] == '+' || text[i + 1] == '-' ||
                (text[i + 1] >= '0' && text[i + 1] <= '9'))) {
      if (text[i + 1] == '+')
        ++i;
      else if (text[i + 1] == '-')
        text[out++] = text[++i];
      // Drops leading zeros only while another digit follows: "1e-05" becomes "1e-5", but "e+00"
      // keeps one zero as "e0".
      while (i + 2 < text.size() && text[i + 1] == '0' && text[i + 2] >= '0' && text[i + 2] <= '9')
        ++i;
    }
  }
  // Cuts off the leftover tail of the longer text.
  text.resize(out);
}

}  // namespace

std::string compact(const json& value) {
  // Indent -1 writes one line. Invalid UTF-8 becomes the replacement character, where the default
  // handler would throw.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  shorten_exponents(text);
  return text;
}

std::string pretty(const json& value) {
  std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  shorten_exponents(text);
  return text;
}

// Bytes from 0x80 up are copied as they are; unlike compact(), this does not replace invalid
// UTF-8.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, such bytes would be negative and pass the test for control characters
    // below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may still make it grow.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

namespace {

// Lines count from 1; the column is the number of bytes, not characters, between the last newline
// and the offset.
std::pair<size_t, size_t> line_column(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Result<json> parse(std::string_view text, int max_depth) {
  // nlohmann would skip a byte-order mark; a JSON text must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // Depth check first: nlohmann's callback sees the depth before each container opens.
  int depth = 0;
  // Brackets inside strings are not nesting, so strings are tracked here too.
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        auto [line, column] = line_column(text, i + 1);
        return fail("recursion limit exceeded at line " + std::to_string(line) + " column " +
                    std::to_string(column));
      }
    } else if (c == ']' || c == '}') {
      // Mismatched or surplus closers are left to json::parse, which rejects them.
      --depth;
    }
  }
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // e.byte counts from 1; the test for 0 keeps the subtraction from wrapping around.
    auto [line, column] = line_column(text, e.byte == 0 ? 0 : e.byte - 1);
    std::string what = e.what();
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at ...: "
    auto colon = what.find(": ");
    // Drops nlohmann's prefix, whose own position would repeat the one added below.
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    return fail(reason + " at line " + std::to_string(line) + " column " + std::to_string(column));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      // Kept apart from the signed case, as values above the int64 range would not fit there.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
      // The text as a quoted literal, as a debugger would print it.
      const auto& s = value.get_ref<const std::string&>();
      std::string out = "string \"";
      for (unsigned char c : s) {
        switch (c) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:
            if (c < 0x20 || c == 0x7f) {
              char buf[12];
              std::snprintf(buf, sizeof buf, "\\u{%x}", c);
              out += buf;
            } else {
              out.push_back(static_cast<char>(c));
            }
        }
      }
      return out + "\"";
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

// For example: "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

}  // namespace trevane::json_text
