/*
 * Builds FFmpeg argument lists and runs nothing itself. The two lookup functions turn a request's
 * text into numbers and give none for text they don't know, so a caller can refuse it before
 * building a command. Both commands end with the same encoder options, whose last element is the
 * output path. The transition is planned in whole frames, which become seconds only where FFmpeg
 * wants a time.
 */
#include "renderer.hpp"

#include <cstdio>

namespace trevane::standin {
namespace {

// Shared by the still inputs, the zoom filter and the output; if these differed, the frame counts
// below would no longer match the clip's length.
constexpr int kFps = 24;

// Fills the frame (cropping what overflows) at twice the size, so the zoom moves smoothly,
// then zooms from 1.0 to 1.1 over the whole clip; `first_frame` is where this input starts.
std::string zoom_chain(int input, FrameSize size, int total_frames, int first_frame,
                       std::string_view label) {
  using std::to_string;
  std::string w2 = to_string(size.width * 2), h2 = to_string(size.height * 2);
  // With d=1 each looped input frame gives one output frame, numbered by `on` from 0. For 5 s, B
  // starts at frame 24 of 120 with zoom 1+0.1*24/120 = 1.02, just where A is by then, so the zoom
  // doesn't jump during the fade.
  return "[" + to_string(input) + ":v]scale=" + w2 + ":" + h2 +
         ":force_original_aspect_ratio=increase,crop=" + w2 + ":" + h2 +
         ",setsar=1,zoompan=z='1+0.1*(on+" + to_string(first_frame) + ")/" +
         to_string(total_frames) +
         "':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=" + to_string(size.width) + "x" +
         to_string(size.height) + ":fps=" + to_string(kFps) + "[" + std::string(label) + "]";
}

std::string seconds_text(int frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", double(frames) / kFps);
  return text;
}

// The output path has to stay last, since FFmpeg applies options to the file that follows them.
std::vector<std::string> encode_options(const std::filesystem::path& output) {
  return {"-c:v",    "libx264", "-preset",   "veryfast",   "-crf", "23",  "-pix_fmt",
          "yuv420p", "-an",     "-movflags", "+faststart", "-f",   "mp4", output.string()};
}

}  // namespace

std::optional<FrameSize> transition_size(std::string_view aspect_ratio) {
  if (aspect_ratio == "16:9") return FrameSize{640, 360};
  if (aspect_ratio == "9:16") return FrameSize{360, 640};
  if (aspect_ratio == "1:1") return FrameSize{480, 480};
  return std::nullopt;
}

std::optional<int> upscale_long_side(std::string_view target) {
  if (target == "2k") return 2560;
  if (target == "4k") return 3840;
  return std::nullopt;
}

std::vector<std::string> transition_command(const std::string& ffmpeg,
                                            const std::filesystem::path& first_frame,
                                            const std::filesystem::path& last_frame, int seconds,
                                            FrameSize size, const std::filesystem::path& output) {
  // Frame A holds for the first fifth, fades into frame B over the middle three fifths, and B
  // holds for the last fifth. B's input starts where the fade does, so the clip lasts `seconds`.
  int total = seconds * kFps;
  // 5 s gives 120 frames: 24 of A, 72 of fade, 24 of B. Division rounds down and B takes the
  // remainder: 1 s gives 4, 14 and 6.
  int fade_start = total / 5;
  int fade_frames = total * 3 / 5;
  std::string graph = zoom_chain(0, size, total, 0, "a") + ";" +
                      zoom_chain(1, size, total, fade_start, "b") + ";" +
                      "[a][b]xfade=transition=fade:duration=" + seconds_text(fade_frames) +
                      ":offset=" + seconds_text(fade_start) + ",format=yuv420p[v]";
  // The -loop, -framerate and -t before each -i belong to that input, and -t ends a still that
  // would otherwise repeat for ever. -frames:v caps the result at the planned count.
  std::vector<std::string> args{ffmpeg,
                                "-nostdin",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-loop",
                                "1",
                                "-framerate",
                                std::to_string(kFps),
                                "-t",
                                seconds_text(total),
                                "-i",
                                first_frame.string(),
                                "-loop",
                                "1",
                                "-framerate",
                                std::to_string(kFps),
                                "-t",
                                seconds_text(total - fade_start),
                                "-i",
                                last_frame.string(),
                                "-filter_complex",
                                graph,
                                "-map",
                                "[v]",
                                "-r",
                                std::to_string(kFps),
                                "-frames:v",
                                std::to_string(total)};
  for (auto& option : encode_options(output)) args.push_back(std::move(option));
  return args;
}

std::vector<std::string> upscale_command(const std::string& ffmpeg,
                                         const std::filesystem::path& input, int long_side,
                                         const std::filesystem::path& output) {
  // The long side becomes `long_side`; the other follows the aspect ratio, kept even for 4:2:0.
  std::string side = std::to_string(long_side);
  // -2 lets FFmpeg work out that side as an even number: 640×360 at 2560 becomes 2560×1440, and
  // 360×640 becomes 1440×2560. The single quotes keep the commas of if() from ending the filter.
  std::string filter = "scale='if(gte(iw,ih)," + side + ",-2)':'if(gte(iw,ih),-2," + side +
                       ")':flags=lanczos,setsar=1,format=yuv420p";
  std::vector<std::string> args{ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                                "-y",   "-i",       input.string(), "-vf",       filter};
  for (auto& option : encode_options(output)) args.push_back(std::move(option));
  return args;
}

}  // namespace trevane::standin
