#pragma once
// Addresses as a browser would send them: the URL Standard's percent-encoding applied to the
// parts of an address that a person or a service wrote with spaces or other such characters.
#include <optional>
#include <string>
#include <string_view>

namespace trevane::platform {

// Removes tabs and line breaks, and the C0 controls and spaces around the address, then
// percent-encodes (upper-case hex, byte by byte of the UTF-8) the user name and password
// with the userinfo set, the path with the path set, the query with the special-query set
// (the query set for a scheme that is not special) and the fragment with the fragment set.
// Scheme, host and port are left as written, and '%' is never encoded, so an address that is
// already encoded comes back unchanged. None when the address has no scheme.
std::optional<std::string> encode_url(std::string_view address);

}  // namespace trevane::platform
