#pragma once
// The page's files, compiled into the executable brotli-compressed (see cmake/package_page.cmake).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::shell {

struct PackagedAsset {
  std::string_view path;       // absolute inside the page's origin, e.g. "/index.html"
  std::string_view mime_type;  // chosen by the packer from the file name
  std::span<const unsigned char> compressed;  // raw brotli stream
  std::size_t size;                           // bytes once decompressed
};

// The table of the executable being built: each executable links one generated definition.
std::span<const PackagedAsset> packaged_assets();

// The entry for a request path; "/" stands for "/index.html". Null when there is none.
const PackagedAsset* find_asset(std::span<const PackagedAsset> table, std::string_view path);

// The file's bytes.
Result<std::string> decompress(const PackagedAsset& asset);

}  // namespace trevane::shell
