#pragma once
// The URL Standard's host parser for http and https, used by the address parser (url.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace trevane::platform {

// The host as the standard serializes it: "[" compressed IPv6 "]" for a bracketed address,
// dotted-decimal IPv4 for a name that ends in a number (decimal, octal "0.." or hex "0x.."
// parts), and otherwise the percent-decoded name through UTS #46 ToASCII (the standard's
// non-strict flags). None where the standard refuses the host. `input` is not empty.
std::optional<std::string> parse_host(std::string_view input);

}  // namespace trevane::platform
