#include "platform/utf8.hpp"

namespace trevane::platform {
namespace {

struct Step {
  bool valid;
  size_t length;  // bytes of the sequence, or of its maximal invalid prefix (at least 1)
};

// Reads one sequence at `i` by the well-formed table of the Unicode standard (no overlongs,
// no surrogates, nothing above U+10FFFF). An invalid sequence covers the longest prefix that
// could still have become valid, so each such prefix turns into one replacement character.
Step next_sequence(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {true, 1};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 1;
  else if (b0 == 0xE0)
    need = 2, lo = 0xA0;
  else if (b0 >= 0xE1 && b0 <= 0xEC)
    need = 2;
  else if (b0 == 0xED)
    need = 2, hi = 0x9F;
  else if (b0 == 0xEE || b0 == 0xEF)
    need = 2;
  else if (b0 == 0xF0)
    need = 3, lo = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3)
    need = 3;
  else if (b0 == 0xF4)
    need = 3, hi = 0x8F;
  else
    return {false, 1};
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, k};
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {false, k};
  }
  return {true, need + 1};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Step step = next_sequence(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size();) {
    Step step = next_sequence(bytes, i);
    if (step.valid)
      out.append(bytes.substr(i, step.length));
    else
      out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}

}  // namespace trevane::platform
