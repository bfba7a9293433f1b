#pragma once
// Text from the outside world: bytes in a named encoding to UTF-8, and Unicode upper case.
#include <optional>
#include <string>
#include <string_view>

namespace trevane::platform {

// The canonical name ("utf-8", "windows-1252", "utf-16le", ...) of an encoding label as a
// browser reads it: surrounding ASCII white space ignored, ASCII case ignored.
// No value when the label names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes `bytes` to UTF-8. A byte-order mark at the start (EF BB BF, FF FE, FE FF) picks
// UTF-8, UTF-16LE or UTF-16BE and is dropped; otherwise the encoding named by `label` is used,
// and UTF-8 when the label is unknown. Malformed input becomes U+FFFD; decoding never fails.
std::string decode_to_utf8(std::string_view bytes, std::string_view label);

// Full Unicode upper-case mapping of UTF-8 text ("ß" becomes "SS"), the same whatever the
// process locale is.
std::string to_upper(std::string_view utf8);

}  // namespace trevane::platform
