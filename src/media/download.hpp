#pragma once
// Finished videos: fetched from the address the service gave and written where the page
// asked, answered by their size.
#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// The reply's status is not examined: whatever body arrives is written. Answers the size.
Result<std::string> download_video(const AppState& state, const std::string& url,
                                   const std::string& output_path);

// "{:.1} MB" of the byte count in mebibytes: 5767168 gives "5.5 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace trevane::media
