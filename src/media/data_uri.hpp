#pragma once
// Image files as data URIs, and the extension rules they and the frame files share.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::media {

// The text after the last "." of the final path component ("\" and "/" both end a
// component). None when that component has no "." or only a leading one; empty text for a
// name ending in ".".
std::optional<std::string_view> path_extension(std::string_view path);

// "image/webp", "image/png", "image/bmp" by the lower-cased extension; "image/jpeg" for
// anything else.
std::string_view mime_type_for(std::string_view path);

// "data:{mime};base64,{bytes}". Fails with "Failed to read {path}: {os error}".
Result<std::string> image_to_data_uri(const std::string& path);

}  // namespace trevane::media
