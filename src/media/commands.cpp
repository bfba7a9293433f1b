#include "media/commands.hpp"

namespace trevane::media {

Result<std::string> check_ffmpeg_status() { return fail("check_ffmpeg_status is not available yet"); }
Result<std::string> install_ffmpeg(const AppState&) {
  return fail("install_ffmpeg is not available yet");
}
Result<std::string> download_video(const AppState&, const std::string&, const std::string&) {
  return fail("download_video is not available yet");
}
Result<ExtractedFrames> extract_frames(const std::string&, const std::string&,
                                       const std::string&) {
  return fail("extract_frames is not available yet");
}
Result<void> open_folder(const std::string&) { return fail("open_folder is not available yet"); }

}  // namespace trevane::media
