/*
 * Looks up a request path in a table of brotli-compressed files and unpacks the entry found.
 */
#include "shell/packaged_assets.hpp"

#include <brotli/decode.h>

namespace trevane::shell {

const PackagedAsset* find_asset(std::span<const PackagedAsset> table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table)
    if (asset.path == path) return &asset;
  return nullptr;
}

Result<std::string> decompress(const PackagedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // The buffer has exactly the recorded size: a longer stream fails to decode, a shorter one is
  // caught by the count.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return fail("packaged asset " + std::string(asset.path) + " is damaged");
  return out;
}

}  // namespace trevane::shell
