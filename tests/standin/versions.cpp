/*
 * Parses version text into a Version and orders two of them by semantic version precedence.
 * Parsing strips the build part, then the pre-release, and requires exactly three numbers in what
 * remains. The comparison relies on parsing having refused leading zeros in numeric identifiers.
 */
#include "versions.hpp"

#include <algorithm>
#include <charconv>

namespace trevane::standin {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// None for an empty text, a non-digit, a leading zero ("01", though "0" is fine) or a value too
// large for unsigned long.
std::optional<unsigned long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "a..b" gives three and an empty text gives one, which is how callers notice
// missing identifiers. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Numeric identifiers sort below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer number is the larger, so "2" sorts before "10" without
    // conversion; equal lengths compare correctly as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release sorts after every pre-release of the same version.
  if (prerelease.empty() || other.prerelease.empty())
    return other.prerelease.size() == prerelease.size() ? std::strong_ordering::equal
           : prerelease.empty()                         ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  for (size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i)
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list is higher: alpha before alpha.1.
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata goes first because it may contain hyphens, which would otherwise be taken for
  // the start of a pre-release.
  if (auto plus = text.find('+'); plus != text.npos) {
    auto build = split(text.substr(plus + 1), '.');
    if (std::ranges::any_of(build, [](auto part) { return part.empty(); })) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = text.find('-'); dash != text.npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty() || (all_digits(part) && !number(part))) return std::nullopt;
      bool valid = std::ranges::all_of(part, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
      });
      if (!valid) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace trevane::standin
