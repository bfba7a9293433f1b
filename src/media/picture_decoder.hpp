#pragma once
// One small picture of a video or still, decoded in process with FFmpeg's libraries. Starting
// the ffmpeg program costs more time and memory than decoding one frame, and a list asks for
// hundreds of them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace trevane::media {

// Pixels as RGBA, 8 bits each, rows packed (`width` * 4 bytes), as stored in the file: turned
// clockwise by `quarter_turns` quarters (0..3) they show upright.
struct RgbaPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  int quarter_turns = 0;
};

// The size of a `width`×`height` picture scaled to fit the box, aspect ratio kept (each side
// rounded, at least 1), never enlarged.
std::pair<int, int> fitted_size(int width, int height, int box_width, int box_height);

// Video frames larger than this are refused before anything is allocated for them: up to 8K.
inline constexpr std::int64_t kMaxVideoPixels = 8192ll * 4352;
// The largest still the app previews (8000×8000); the image readers check it.
inline constexpr std::int64_t kMaxStillPixels = 64'000'000;

// FFmpeg's libraries print nothing of the files they are handed. Once, from the process entry:
// their log level is the whole process's.
void quiet_decoder_messages();

// The frame at `at` seconds from the start of the video open as `fd` (read with pread, so the
// descriptor's offset is left alone), read as MP4/MOV, Matroska/WebM or AVI alone and never
// leading to another file or to the network, whatever it holds: the first frame at or after that
// time, or the last one when the file ends before it. Its display matrix gives the turns that show
// it upright (a quarter, half or three-quarter turn), and it is scaled so that, once turned, it
// fits the box (fitted_size). None when the file is none of those, holds no video stream that
// decodes or a frame larger than kMaxVideoPixels, or when `deadline` passes first (checked while
// the file is read and between its frames).
std::optional<RgbaPicture> decode_picture(int fd, double at, int box_width, int box_height,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace trevane::media
