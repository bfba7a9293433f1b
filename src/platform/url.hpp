#pragma once
// Web addresses read as the URL Standard's parser reads them (without a base), so that a request
// goes to the host, port, path and query that a browser would take from the same text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trevane::platform {

// An http or https address, each part already in the standard's serialized form.
struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded with the userinfo set; may be empty
  std::string password;  // the same
  std::string host;      // a lower-case ASCII domain, dotted-decimal IPv4, or "[" IPv6 "]"
  std::optional<std::uint16_t> port;  // none for no port and for the scheme's default
  std::string path;                   // begins with "/"; dot segments resolved
  std::optional<std::string> query;   // without its '?'
  std::optional<std::string> fragment;

  // The standard's serialization; without the fragment when `exclude_fragment`.
  std::string serialize(bool exclude_fragment = false) const;
};

enum class UrlError {
  invalid,       // the standard refuses the text (without a base)
  other_scheme,  // the text has a scheme other than http or https
};

// Runs the URL Standard's basic URL parser without a base: drops the C0 controls and spaces
// around the text and the tabs and line breaks in it, treats "\" as "/", takes any number of
// slashes before the host, percent-decodes the host and runs the domain through UTS #46
// (IPv4 in its decimal, octal and hex forms, IPv6 compressed), elides the default port,
// resolves "." and ".." segments (also written "%2e") and percent-encodes each part with its
// own set ('%' itself never, so an encoded address stays as it is). The text is read as UTF-8.
std::expected<Url, UrlError> parse_url(std::string_view text);

}  // namespace trevane::platform
