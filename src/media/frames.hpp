#pragma once
// The frames a transition is made from: clip A's last frame and clip B's first, written into
// the run's output folder and answered as paths and data URIs.
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "json/records.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// The tools are found in the state's places.
Result<ExtractedFrames> extract_frames(const AppState& state, const std::string& clip_a,
                                       const std::string& clip_b, const std::string& output_dir);

// A clip whose extension (any case) is jpg, jpeg, png, bmp, tif, tiff or webp.
bool is_image_file(std::string_view path);

// Seeks to 0.05 s before the end (ffprobe's duration) and writes that frame as a JPEG. Both
// write exactly the file `output` names, whatever characters ("%" included) it holds.
Result<void> extract_last_frame(const AppState& state, const std::string& video,
                                const std::string& output);
Result<void> extract_first_frame(const AppState& state, const std::string& video,
                                 const std::string& output);

// `seconds` as FFmpeg reads a time: fixed point with `decimals` decimals, and a "." whatever the
// process locale says.
std::string time_text(double seconds, int decimals);

// The seek position for a clip of `duration` seconds, with three decimals: 0.05 s before the
// end, never below zero.
std::string seek_text(double duration);

// ffprobe's output read as seconds, as the tool prints them (surrounding white space allowed).
std::optional<double> parse_duration(std::string_view text);

}  // namespace trevane::media
