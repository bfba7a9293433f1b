#include "media/download.hpp"

#include <charconv>
#include <filesystem>

#include "media/fetch_to_file.hpp"
#include "platform/http_status.hpp"
#include "platform/os_error.hpp"

namespace trevane::media {

std::string size_text(std::uint64_t bytes) {
  // to_chars: exact rounding, and a "." whatever the process locale says.
  char digits[64];
  auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(bytes) / 1048576.0,
                           std::chars_format::fixed, 1)
                 .ptr;
  return std::string(digits, end) + " MB";
}

Result<std::string> download_video(const AppState& state, const std::string& url,
                                   const std::string& output_path) {
  std::filesystem::path target(output_path);
  // The folder is made only once a successful reply has begun, so a request that gets no
  // reply, or an error status, changes nothing on disk.
  auto accept_head = [&](const platform::HttpResponse& head) -> Result<void> {
    if (head.status < 200 || head.status > 299)
      return fail("Download failed (HTTP " + platform::status_line_text(head.status) + ")");
    auto folder = target.parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create output dir: " + platform::os_error_text(ec));
    return {};
  };

  auto fetched = fetch_to_file(*state.client, url, target, accept_head);
  if (!fetched) {
    const auto& e = fetched.error();
    switch (e.kind) {
      case FetchError::Kind::no_reply:
        return fail("Download failed: " + e.text);
      case FetchError::Kind::refused:
        return fail(e.text);
      case FetchError::Kind::body:
        return fail("Failed to read video bytes: " + e.text);
      case FetchError::Kind::write:
        return fail("Failed to write video: " + e.text);
    }
  }
  return size_text(*fetched);
}

}  // namespace trevane::media
