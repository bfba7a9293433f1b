#pragma once
// Finished videos: fetched from the address the service gave and written where the page
// asked, answered by their size.
#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// Writes the body of a 2xx reply (after redirects) and answers its size. Any other status
// fails with "Download failed (HTTP 404 Not Found)" and leaves the disk as it was.
Result<std::string> download_video(const AppState& state, const std::string& url,
                                   const std::string& output_path);

// "{:.1} MB" of the byte count in mebibytes: 5767168 gives "5.5 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace trevane::media
