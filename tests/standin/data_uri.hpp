#pragma once
// Frames arrive as data URIs ("data:image/png;base64,…"); only real images are kept.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::standin {

struct Image {
  std::string extension;  // "png", "jpg", "webp", "bmp" or "tif", from the bytes themselves
  std::string bytes;
};

// Decodes a base64 data URI with an image MIME type. The kind is read from the bytes, not the
// label: the app labels TIFF frames "image/jpeg", for one.
Result<Image> decode_image_data_uri(std::string_view uri);

}  // namespace trevane::standin
