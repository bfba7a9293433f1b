#include "platform/url.hpp"

#include <array>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/url_host.hpp"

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

std::string encoded(std::string_view part, Set set) {
  std::string out;
  append_encoded(out, part, set);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Without the C0 controls and spaces at either end, and without any tab or line break.
std::string cleaned(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Splits off the front of `rest` up to (not including) the first of `stops`.
std::string_view take_until(std::string_view& rest, std::string_view stops) {
  size_t end = std::min(rest.find_first_of(stops), rest.size());
  std::string_view front = rest.substr(0, end);
  rest.remove_prefix(end);
  return front;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_iequals(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  for (std::string_view dots : {"..", ".%2e", "%2e.", "%2e%2e"})
    if (ascii_iequals(segment, dots)) return true;
  return false;
}

// The path of an address with a host: segments end at "/" or "\", the dot segments step in
// place or up, and the last segment stays even when it is empty.
std::string parse_path(std::string_view rest) {
  if (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
  std::vector<std::string> segments;
  while (true) {
    std::string segment = encoded(take_until(rest, "/\\"), Set::path);
    const bool last = rest.empty();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) break;
    rest.remove_prefix(1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

}  // namespace

std::string Url::serialize(bool exclude_fragment) const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment && !exclude_fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, UrlError> parse_url(std::string_view text) {
  const std::string input = cleaned(text);
  std::string_view rest = input;

  // Without a base, an address must begin with a scheme.
  if (rest.empty() || !is_alpha(rest[0])) return std::unexpected(UrlError::invalid);
  size_t colon = 1;
  while (colon < rest.size() && is_scheme_char(rest[colon])) ++colon;
  if (colon == rest.size() || rest[colon] != ':') return std::unexpected(UrlError::invalid);
  Url url;
  url.scheme = ascii_lower(rest.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected(UrlError::other_scheme);
  rest.remove_prefix(colon + 1);

  // Any number of slashes, either way, lead to the authority, which ends at the path, query or
  // fragment. Its last '@' ends the user info, whose first ':' starts the password.
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  std::string_view authority = take_until(rest, "/\\?#");
  if (size_t at = authority.rfind('@'); at != authority.npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(UrlError::invalid);
    size_t split = std::min(userinfo.find(':'), userinfo.size());
    url.username = encoded(userinfo.substr(0, split), Set::userinfo);
    if (split < userinfo.size()) url.password = encoded(userinfo.substr(split + 1), Set::userinfo);
  }

  // The port follows the first ':' outside brackets.
  size_t port_colon = authority.npos;
  for (size_t i = 0, depth = 0; i < authority.size() && port_colon == authority.npos; ++i) {
    if (authority[i] == '[') depth = 1;
    if (authority[i] == ']') depth = 0;
    if (authority[i] == ':' && depth == 0) port_colon = i;
  }
  std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return std::unexpected(UrlError::invalid);
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(UrlError::invalid);
  url.host = std::move(*host);
  if (port_colon != authority.npos) {
    std::string_view digits = authority.substr(port_colon + 1);
    unsigned long port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::unexpected(UrlError::invalid);
      port = port * 10 + unsigned(c - '0');
      if (port > 65535) return std::unexpected(UrlError::invalid);
    }
    const unsigned long default_port = url.scheme == "http" ? 80 : 443;
    if (!digits.empty() && port != default_port) url.port = std::uint16_t(port);
  }

  url.path = parse_path(take_until(rest, "?#"));
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    url.query = encoded(take_until(rest, "#"), Set::special_query);
  }
  if (rest.starts_with('#')) {
    rest.remove_prefix(1);
    url.fragment = encoded(rest, Set::fragment);
  }
  return url;
}

}  // namespace trevane::platform
