/*
 * These functions take the application state as const and return a Result, so a failure reaches
 * the caller as a value with its message. open_folder has no value to give back, so its Result
 * only tells success from failure.
 */
#pragma once
// Command bodies of local media: FFmpeg, frames, downloads, folders.
#include <string>

#include "app/app_state.hpp"
#include "json/records.hpp"

namespace trevane::media {

Result<std::string> check_ffmpeg_status(const AppState& state);
Result<std::string> install_ffmpeg(const AppState& state);
Result<std::string> download_video(const AppState& state, const std::string& url,
                                   const std::string& output_path);
Result<ExtractedFrames> extract_frames(const AppState& state, const std::string& clip_a,
                                       const std::string& clip_b, const std::string& output_dir);
Result<void> open_folder(const AppState& state, const std::string& path);

}  // namespace trevane::media
