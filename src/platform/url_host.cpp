/*
 * Turns the host text of an address into its serialized form, or into no value when it is refused.
 * Bracketed text goes straight to the IPv6 parser. Other text is percent-decoded, mapped to ASCII
 * by ICU and checked for forbidden characters, and only then tested for being IPv4, so the later
 * steps see the characters that decoding and mapping produce. A host that looks like IPv4 but does
 * not parse is refused, not kept as a domain.
 */
#include "platform/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ascii.hpp"

namespace trevane::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Never returns an empty list, so callers may use back() unchecked: "" gives one empty part, and
// "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal; a bare "0x" is zero. Values past
// 2^32 are held at 2^32, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // This refuses "1..2". A bare "0x" is not caught, because its prefix comes off later and the
  // loop then leaves zero.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" stays decimal. "010" is 8, and "08" is refused because 8 is no octal digit.
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // Clamping after each digit keeps the product near 2^36 at most, so a digit string of any
    // length cannot wrap round to a small value.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t(1) << 32);
  }
  return value;
}

// One trailing dot is ignored, so "1.2.3.4." counts as ending in a number.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: "a.09" must reach parse_ipv4 and
  // fail there, not pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Parts before the last hold one byte each. With three parts the last one covers two bytes and
  // must be below 65536.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills the bytes the others left.
  if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the address starts as 1 and gains 127 << 24, which prints as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Fills the pieces from left to right and notes in `compress` where those after "::" begin; they
// move to the end once their number is known.
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t i = 0;
  auto at = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    // The "::" takes up a piece itself, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (i < s.size()) {
    if (piece == 8) return std::nullopt;
    if (s[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && hex_value(at(i)) >= 0) {
      value = value * 16 + hex_value(s[i]);
      ++i, ++length;
    }
    if (at(i) == '.') {  // an IPv4 address in the last two pieces
      if (length == 0) return std::nullopt;
      // The digits were read as hex; step back to read them again as decimal.
      i -= length;
      // The IPv4 tail needs two free pieces.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < s.size()) {
        if (numbers_seen > 0) {
          if (s[i] != '.' || numbers_seen >= 4) return std::nullopt;
          ++i;
        }
        if (!is_digit(at(i))) return std::nullopt;
        std::optional<unsigned> number;
        while (is_digit(at(i))) {
          // A digit after a zero is refused: "0" passes, "01" does not.
          if (number == 0u) return std::nullopt;  // no leading zeros
          number = number.value_or(0) * 10 + (s[i] - '0');
          if (*number > 255) return std::nullopt;
          ++i;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8.
        address[piece] = std::uint16_t(address[piece] * 0x100 + *number);
        if (++numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      // A single colon at the end is refused. In "1::" the second colon is still unread here, and
      // the branch at the top of the loop takes it.
      if (++i == s.size()) return std::nullopt;
    } else if (i < s.size()) {
      return std::nullopt;
    }
    address[piece++] = std::uint16_t(value);
  }
  // For "1::2", `compress` is 2 and `piece` is 3, so one swap moves the 2 from index 2 to index 7
  // and leaves zeros between.
  if (compress) {
    size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
      std::swap(address[piece], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written "::".
  std::optional<size_t> run_start;
  // Starting at 1 rules out a lone zero piece, and the strict comparison below keeps the first of
  // two equal runs.
  size_t run_length = 1;
  for (size_t k = 0; k < 8;) {
    size_t end = k;
    while (end < 8 && address[end] == 0) ++end;
    if (end - k > run_length) run_start = k, run_length = end - k;
    k = end == k ? k + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t k = 0; k < 8; ++k) {
    if (run_start && k == *run_start) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      out += k == 0 ? "::" : ":";
      // The loop's own ++k steps over the last piece of the run.
      k += run_length - 1;
      continue;
    }
    std::string piece_text;
    // Runs at least once, so a zero piece prints as "0"; other pieces get no leading zeros.
    for (unsigned v = address[k]; v > 0 || piece_text.empty(); v >>= 4)
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
    out += piece_text;
    if (k != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. Decoded output is not decoded
    // again: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Applied to the mapped name, so a "/" that was written as "%2F" is caught too.
bool forbidden_in_domain(unsigned char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x1F || c == 0x7F || kForbidden.find(char(c)) != kForbidden.npos;
}

// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off and
// nontransitional processing. Ill-formed UTF-8 is an error too.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these length and hyphen errors regardless of the options above, so they are masked
  // out; any other error bit refuses the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() + 64, '\0');
  // On overflow ICU returns the length it needs, so the second attempt has room. The status must
  // be reset each time, since ICU calls do nothing when handed a failed one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), int32_t(domain.size()),
                                            out.data(), int32_t(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(size_t(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(size_t(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  // Mapping can drop characters such as the soft hyphen, so input that was not empty may end up
  // empty.
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_in_domain(c)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace trevane::platform
