/*
 * Turns a base64 data URI into image bytes plus a file extension. The declared type must be on a
 * fixed list, but the extension comes from the signature of the decoded bytes, so the two are
 * checked separately.
 */
#include "data_uri.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/base64.hpp"

namespace trevane::standin {
namespace {

struct ImageKind {
  std::string_view extension;
  bool (*sniff)(std::string_view bytes);
};

// Tried in order, and the first match decides the extension.
constexpr std::array kKinds{
    ImageKind{"png", [](std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }},
    ImageKind{"jpg", [](std::string_view b) { return b.starts_with("\xff\xd8\xff"); }},
    ImageKind{"webp",
              [](std::string_view b) {
                // RIFF is a container for other formats too, hence the second tag; the size test
                // keeps substr within range.
                return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
              }},
    ImageKind{"bmp", [](std::string_view b) { return b.size() >= 26 && b.starts_with("BM"); }},
    ImageKind{"tif",
              [](std::string_view b) {
                // The explicit length is needed because the signature contains a zero byte.
                return b.starts_with(std::string_view("II*\0", 4)) ||
                       b.starts_with(std::string_view("MM\0*", 4));
              }},
};

constexpr std::array<std::string_view, 6> kMimeTypes{"image/png",  "image/jpeg", "image/jpg",
                                                     "image/webp", "image/bmp",  "image/tiff"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Result<Image> decode_image_data_uri(std::string_view uri) {
  if (!uri.starts_with("data:")) return fail("frame is not a data URI");
  auto comma = uri.find(',');
  if (comma == uri.npos) return fail("frame is not a data URI");
  // For `data:image/png;base64,AAAA` the comma is at 21, so this is the 16 characters
  // `image/png;base64`; dropping the last 7 leaves `image/png`.
  std::string_view meta = uri.substr(5, comma - 5);
  if (!meta.ends_with(";base64")) return fail("frame data URI is not base64");
  std::string mime = lower(meta.substr(0, meta.size() - 7));
  if (std::ranges::find(kMimeTypes, mime) == kMimeTypes.end())
    return fail("frame must be a PNG, JPEG, WebP, BMP or TIFF image");
  auto bytes = platform::base64_decode(uri.substr(comma + 1));
  if (!bytes) return fail("frame data URI holds invalid base64");
  // JPEG bytes declared as image/png therefore come out as `jpg`.
  for (const auto& kind : kKinds)
    if (kind.sniff(*bytes)) return Image{std::string(kind.extension), std::move(*bytes)};
  return fail("frame bytes are not an image");
}

}  // namespace trevane::standin
