#include "json/json_scalars.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace trevane::json_text {

size_t plain_run(std::string_view text, bool& non_ascii) {
  // Eight bytes at a time: a word holds a stop byte when one of its bytes is below 0x20 or
  // equal to '"' or '\' (the usual test for a zero byte, on the word and on its xors).
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    std::uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    std::uint64_t stop =
        ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    if (stop & kHighs) break;
    seen |= x;
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    seen |= c;
  }
  if (seen & kHighs) non_ascii = true;
  return i;
}

void append_escape(std::string& out, char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\\');
  switch (c) {
    case '"':
    case '\\':
      out.push_back(c);
      break;
    case '\b':
      out.push_back('b');
      break;
    case '\t':
      out.push_back('t');
      break;
    case '\n':
      out.push_back('n');
      break;
    case '\f':
      out.push_back('f');
      break;
    case '\r':
      out.push_back('r');
      break;
    default:
      out += "u00";
      out.push_back(kHex[(c >> 4) & 15]);
      out.push_back(kHex[c & 15]);
  }
}

void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_integer(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's public writer gives the digits (no standard call gives the same ones), so the
  // text matches its dump(). Its exponents read "e+20" and "e-05"; the shortest form is "e20"
  // and "e-5".
  const std::string text = nlohmann::json(value).dump();
  const char* digits = text.data();
  const char* end = digits + text.size();
  const char* e = std::find(digits, end, 'e');
  out.append(digits, e);
  if (e == end) return;
  out.push_back(*e++);
  if (*e == '+')
    ++e;
  else if (*e == '-')
    out.push_back(*e++);
  while (end - e > 1 && *e == '0') ++e;
  out.append(e, end);
}

}  // namespace trevane::json_text
