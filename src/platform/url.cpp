#include "platform/url.hpp"

#include <array>

#include "platform/ascii.hpp"

namespace trevane::platform {
namespace {

// The percent-encode sets, each the one before it and a few more characters.
enum class Set { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::string_view chars) { return chars.find(char(c)) != chars.npos; };
  switch (set) {
    case Set::c0_control:
      return false;
    case Set::fragment:
      return any_of(" \"<>`");
    case Set::query:
      return any_of(" \"#<>");
    case Set::special_query:
      return any_of(" \"#<>'");
    case Set::path:
      return any_of(" \"#<>?^`{}");
    case Set::userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view part, Set set) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  for (unsigned char c : part) {
    if (!in_set(c, set)) {
      out.push_back(char(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the scheme before its ':', or 0 when the text does not begin with one.
size_t scheme_length(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool is_special(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
    if (ascii_iequals(scheme, s)) return true;
  return false;
}

// Splits off the front of `rest` up to (not including) the first of `stops`.
std::string_view take_until(std::string_view& rest, std::string_view stops) {
  size_t end = std::min(rest.find_first_of(stops), rest.size());
  std::string_view front = rest.substr(0, end);
  rest.remove_prefix(end);
  return front;
}

}  // namespace

std::optional<std::string> encode_url(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20)
    address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20)
    address.remove_suffix(1);
  std::string cleaned;
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  std::string_view rest = cleaned;
  size_t scheme_end = scheme_length(rest);
  if (scheme_end == 0) return std::nullopt;
  const bool special = is_special(rest.substr(0, scheme_end));
  std::string out(rest.substr(0, scheme_end + 1));
  rest.remove_prefix(scheme_end + 1);

  // Special schemes take "\" for "/" and any number of slashes before the host.
  const std::string_view slashes = special ? "/\\" : "/";
  bool has_authority = special || rest.starts_with("//");
  if (has_authority) {
    size_t start = std::min(rest.find_first_not_of(slashes), rest.size());
    out.append(rest.substr(0, start));
    rest.remove_prefix(start);
    std::string_view authority = take_until(rest, special ? "/\\?#" : "/?#");
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      size_t colon = std::min(userinfo.find(':'), userinfo.size());
      append_encoded(out, userinfo.substr(0, colon), Set::userinfo);
      if (colon < userinfo.size()) {
        out.push_back(':');
        append_encoded(out, userinfo.substr(colon + 1), Set::userinfo);
      }
      out.push_back('@');
      authority.remove_prefix(at + 1);
    }
    out.append(authority);
  }

  append_encoded(out, take_until(rest, "?#"), has_authority ? Set::path : Set::c0_control);
  if (rest.starts_with('?')) {
    out.push_back('?');
    rest.remove_prefix(1);
    append_encoded(out, take_until(rest, "#"), special ? Set::special_query : Set::query);
  }
  if (rest.starts_with('#')) {
    out.push_back('#');
    rest.remove_prefix(1);
    append_encoded(out, rest, Set::fragment);
  }
  return out;
}

}  // namespace trevane::platform
