/*
 * Packs a whole image file into a base64 data URI. The MIME type comes from the file name alone,
 * with JPEG for missing or unlisted extensions; the bytes are not examined.
 */
#include "media/data_uri.hpp"

#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"

namespace trevane::media {

std::optional<std::string_view> path_extension(std::string_view path) {
  auto separator = path.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".png" has none, "a.tar.gz" gives "gz"
  // and "a." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view mime_type_for(std::string_view path) {
  auto extension = path_extension(path);
  if (!extension) return "image/jpeg";
  std::string lower = platform::ascii_lower(*extension);
  if (lower == "webp") return "image/webp";
  if (lower == "png") return "image/png";
  if (lower == "bmp") return "image/bmp";
  return "image/jpeg";
}

Result<std::string> image_to_data_uri(const std::string& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail("Failed to read " + path + ": " + bytes.error());
  std::string mime(mime_type_for(path));
  std::string encoded = platform::base64_encode(*bytes);
  std::string uri;
  // 5 is the length of "data:" and 8 that of ";base64,", so the appends fit without growing the
  // string.
  uri.reserve(5 + mime.size() + 8 + encoded.size());
  uri.append("data:").append(mime).append(";base64,").append(encoded);
  return uri;
}

}  // namespace trevane::media
