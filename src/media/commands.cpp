// Command bodies that need no module of their own; install_ffmpeg, download_video and
// extract_frames live in ffmpeg_installer.cpp, download.cpp and frames.cpp.
#include "media/commands.hpp"

#include "media/ffmpeg_locator.hpp"
#include "platform/opener.hpp"

namespace trevane::media {

Result<std::string> check_ffmpeg_status(const AppState& state) {
  return ffmpeg_status(state.places);
}

Result<void> open_folder(const AppState& state, const std::string& path) {
  if (auto opened = platform::open_in_file_manager(state.places.opener, path); !opened)
    return fail("Failed to open folder: " + opened.error());
  return {};
}

}  // namespace trevane::media
