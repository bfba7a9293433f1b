#include "json/json_text.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "json/json_rewrite.hpp"

namespace trevane::json_text {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// The UTF-16 code unit of a \u escape starting at text[i], or -1 when none starts there.
int escaped_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}
bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool deeper_than(const json& value, int levels) {
  std::vector<std::pair<const json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [at, depth] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    if (++depth > levels) return true;
    for (const auto& item : *at)
      if (item.is_structured()) todo.emplace_back(&item, depth);
  }
  return false;
}

Result<json> parse(std::string_view text, int max_depth) {
  // nlohmann would skip a byte-order mark; a JSON text must not start with one.
  if (text.starts_with(kByteOrderMark)) return fail("expected value at line 1 column 1");
  auto at = [&](size_t offset) {
    auto [line, column] = line_column(text, offset);
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  };
  // Depth check first: nlohmann's callback sees the depth before each container opens.
  // NUL bytes too: nlohmann takes one outside a string for the end of the text and would
  // ignore whatever follows it. Lone surrogates, which nlohmann refuses, are rewritten as
  // \ufffd in a copy; the escape keeps its length, so error places stay true.
  std::optional<std::string> repaired;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        int unit = escaped_unit(text, i);
        if (!is_surrogate(unit)) {
          ++i;  // the escaped character; a \u escape's digits are plain text
        } else if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
          i += 11;  // a pair, which nlohmann reads
        } else {
          if (!repaired) repaired.emplace(text);
          repaired->replace(i, 6, "\\ufffd");
          i += 5;
        }
      }
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '\0')
      return fail("unexpected NUL character" + at(i + 1));
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return fail("recursion limit exceeded" + at(i + 1));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return repaired ? json::parse(*repaired) : json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at ...: "
    auto colon = what.find(": ");
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    return fail(reason + at(e.byte == 0 ? 0 : e.byte - 1));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> compact_from_text(std::string_view text, int max_depth) {
  std::string out;
  out.reserve(text.size());
  if (rewrite_compact(text, max_depth, out)) return out;
  // What the one-pass rewriter leaves (errors among it) is judged by parse(), whose answers
  // and messages are the reference.
  auto value = parse(text, max_depth);
  if (!value) return fail(std::move(value.error()));
  return compact(*value);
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

std::string invalid_type(const json& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

}  // namespace trevane::json_text
