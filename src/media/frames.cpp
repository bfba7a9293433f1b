#include "media/frames.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/data_uri.hpp"
#include "media/ffmpeg_locator.hpp"
#include "platform/ascii.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace trevane::media {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMinimumFrameBytes = 1000;

// A frame left by an earlier run must not pass for the new one when FFmpeg writes nothing.
void remove_stale(const std::string& frame) {
  std::error_code ec;
  fs::remove(frame, ec);
}

// Every run passes "-hide_banner": without it FFmpeg's standard error, which a failure reports
// whole, opens with its version, copyright and build configuration before the cause.
Result<void> run_ffmpeg(const AppState& state, const std::vector<std::string>& arguments) {
  auto run = platform::run_program(find_ffmpeg_binary(state.places, "ffmpeg"), arguments);
  if (!run) return fail("FFmpeg failed: " + run.error());
  if (!run->success()) return fail("FFmpeg error: " + platform::lossy_utf8(run->stderr_bytes));
  return {};
}

// Copies an image clip or extracts the frame of a video clip; answers the frame's path.
Result<std::string> write_frame(const AppState& state, const std::string& clip,
                                const std::string& output_dir, std::string_view stem, bool last,
                                std::string_view copy_error) {
  if (is_image_file(clip)) {
    std::string frame =
        output_dir + "/" + std::string(stem) + "." + std::string(*path_extension(clip));
    std::error_code ec;
    fs::copy_file(clip, frame, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(std::string(copy_error) + platform::os_error_text(ec));
    return frame;
  }
  std::string frame = output_dir + "/" + std::string(stem) + ".jpg";
  auto extracted =
      last ? extract_last_frame(state, clip, frame) : extract_first_frame(state, clip, frame);
  if (!extracted) return fail(extracted.error());
  return frame;
}

Result<void> check_frame(const std::string& frame, std::string_view label) {
  std::error_code ec;
  auto size = fs::file_size(frame, ec);
  if (ec) {
    if (!fs::exists(frame, ec))
      return fail("Frame not found for " + std::string(label) + ": " + frame);
    // Something other than a file (a folder, say): reading it will report why.
    return {};
  }
  if (size < kMinimumFrameBytes)
    return fail("Frame too small for " + std::string(label) + " (" + std::to_string(size) +
                "B): " + frame);
  return {};
}

}  // namespace

bool is_image_file(std::string_view path) {
  auto extension = path_extension(path);
  if (!extension) return false;
  std::string lower = platform::ascii_lower(*extension);
  for (std::string_view image : {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "webp"})
    if (lower == image) return true;
  return false;
}

std::optional<double> parse_duration(std::string_view text) {
  text = platform::ascii_trim(text);
  // A leading "+" is allowed like "-"; from_chars takes only the latter.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+') || text.starts_with("-+")) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond what a double holds: the nearest value it can hold.
    auto e = text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
    value = std::copysign(tiny ? 0.0 : HUGE_VAL, text.starts_with('-') ? -1.0 : 1.0);
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::string time_text(double seconds, int decimals) {
  // to_chars: exact rounding, and no say for the locale.
  char digits[400];
  auto end =
      std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, decimals)
          .ptr;
  return std::string(digits, end);
}

std::string seek_text(double duration) {
  double seek = duration - 0.05;
  if (std::isnan(seek) || seek < 0) seek = 0;
  return time_text(seek, 3);
}

Result<void> extract_last_frame(const AppState& state, const std::string& video,
                                const std::string& output) {
  auto probe = platform::run_program(find_ffmpeg_binary(state.places, "ffprobe"),
                                     {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", video});
  if (!probe) return fail("ffprobe failed (is FFmpeg installed?): " + probe.error());
  // Only the printed duration counts, not the exit status.
  std::string printed = platform::lossy_utf8(probe->stdout_bytes);
  auto duration = parse_duration(printed);
  if (!duration)
    return fail("Failed to parse duration: " + std::string(platform::ascii_trim(printed)));
  remove_stale(output);
  // "-update 1": the image writer takes the output as one file name; without it, it reads a
  // "%d" in a folder name as a frame number and writes elsewhere.
  if (auto run = run_ffmpeg(state, {"-hide_banner", "-y", "-ss", seek_text(*duration), "-i", video,
                                    "-frames:v", "1", "-q:v", "2", "-update", "1", output});
      !run)
    return run;
  // Below 20 frames per second the last frame starts more than 0.05 s before the end, and a
  // seek past its start writes nothing. Decoding the last seconds and keeping the final frame
  // gets it whatever the frame rate.
  std::error_code ec;
  if (fs::exists(output, ec)) return {};
  return run_ffmpeg(state, {"-hide_banner", "-y", "-sseof", "-3", "-i", video, "-update", "1",
                            "-q:v", "2", output});
}

Result<void> extract_first_frame(const AppState& state, const std::string& video,
                                 const std::string& output) {
  remove_stale(output);
  return run_ffmpeg(state, {"-hide_banner", "-y", "-i", video, "-frames:v", "1", "-q:v", "2",
                            "-update", "1", output});
}

Result<ExtractedFrames> extract_frames(const AppState& state, const std::string& clip_a,
                                       const std::string& clip_b, const std::string& output_dir) {
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail("Failed to create output dir: " + platform::os_error_text(ec));

  auto frame_a =
      write_frame(state, clip_a, output_dir, "frame_a_last", true, "Failed to copy image A: ");
  if (!frame_a) return fail(frame_a.error());
  auto frame_b =
      write_frame(state, clip_b, output_dir, "frame_b_first", false, "Failed to copy image B: ");
  if (!frame_b) return fail(frame_b.error());

  if (auto checked = check_frame(*frame_a, "Clip A"); !checked) return fail(checked.error());
  if (auto checked = check_frame(*frame_b, "Clip B"); !checked) return fail(checked.error());

  auto uri_a = image_to_data_uri(*frame_a);
  if (!uri_a) return fail(uri_a.error());
  auto uri_b = image_to_data_uri(*frame_b);
  if (!uri_b) return fail(uri_b.error());

  return ExtractedFrames{.first_frame_path = std::move(*frame_a),
                         .last_frame_path = std::move(*frame_b),
                         .first_frame_base64 = std::move(*uri_a),
                         .last_frame_base64 = std::move(*uri_b)};
}

}  // namespace trevane::media
