#pragma once
// The FFmpeg command lines that make the stand-in's videos: a cross-fade with a slow zoom
// between two frames, and a scaled copy for upscales. H.264 yuv420p MP4 with the index at the
// front, so browsers play them while they load.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevane::standin {

struct FrameSize {
  int width;
  int height;
};

// "16:9" 640×360, "9:16" 360×640, "1:1" 480×480; none for other ratios.
std::optional<FrameSize> transition_size(std::string_view aspect_ratio);

// The long side of an upscale: "2k" 2560, "4k" 3840; none for other targets.
std::optional<int> upscale_long_side(std::string_view target);

std::vector<std::string> transition_command(const std::string& ffmpeg,
                                            const std::filesystem::path& first_frame,
                                            const std::filesystem::path& last_frame, int seconds,
                                            FrameSize size, const std::filesystem::path& output);

std::vector<std::string> upscale_command(const std::string& ffmpeg,
                                         const std::filesystem::path& input, int long_side,
                                         const std::filesystem::path& output);

}  // namespace trevane::standin
