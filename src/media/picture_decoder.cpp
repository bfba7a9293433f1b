#include "media/picture_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

namespace trevane::media {
namespace {

using Clock = std::chrono::steady_clock;

// The file as FFmpeg reads it: through the descriptor at an offset of our own.
struct Source {
  int fd;
  std::int64_t size;
  Clock::time_point deadline;
  std::int64_t offset = 0;
};

int read_source(void* opaque, std::uint8_t* buffer, int size) {
  auto& source = *static_cast<Source*>(opaque);
  if (Clock::now() >= source.deadline) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = ::pread(source.fd, buffer, size_t(size), source.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    source.offset += n;
    return int(n);
  }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto& source = *static_cast<Source*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return source.size;
  std::int64_t to = offset;
  if (whence == SEEK_CUR) to += source.offset;
  if (whence == SEEK_END) to += source.size;
  if (to < 0) return AVERROR(EINVAL);
  return source.offset = to;
}

int past_deadline(void* opaque) {
  return Clock::now() >= static_cast<Source*>(opaque)->deadline ? 1 : 0;
}

// A demuxer over a Source, and everything it owns.
struct Demuxer {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  ~Demuxer() {
    avformat_close_input(&format);  // leaves our own I/O context alone
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

struct FreeCodec {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeScaler {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

// A demuxer may ask to open other files or addresses (playlists, manifests, references): never.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Opens `source` as a video file; false when it is none FFmpeg can read.
bool open(Source& source, Demuxer& demuxer) {
  constexpr int kBufferSize = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return false;
  demuxer.io =
      avio_alloc_context(buffer, kBufferSize, 0, &source, read_source, nullptr, seek_source);
  if (!demuxer.io) {
    av_free(buffer);
    return false;
  }
  demuxer.format = avformat_alloc_context();
  if (!demuxer.format) return false;
  demuxer.format->pb = demuxer.io;
  demuxer.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  demuxer.format->interrupt_callback = {past_deadline, &source};
  demuxer.format->io_open = refuse_nested_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", "mov,matroska,avi", 0);
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  av_dict_set(&options, "max_streams", "32", 0);
  // On failure the context is freed and the pointer cleared.
  const int opened = avformat_open_input(&demuxer.format, "", nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return false;
  // The decoders that look into each stream refuse frames past the bound too.
  const unsigned streams = demuxer.format->nb_streams;
  std::vector<AVDictionary*> stream_options(streams, nullptr);
  for (auto& each : stream_options) av_dict_set_int(&each, "max_pixels", kMaxVideoPixels, 0);
  const bool found = avformat_find_stream_info(demuxer.format, stream_options.data()) >= 0;
  for (auto& each : stream_options) av_dict_free(&each);
  return found;
}

// Clockwise quarter turns that show the stream upright, as its display matrix says (0..3).
int quarter_turns(const AVStream& stream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* side =
      av_packet_side_data_get(stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data,
                              AV_PKT_DATA_DISPLAYMATRIX);
  const auto* matrix = side ? reinterpret_cast<const std::int32_t*>(side->data) : nullptr;
#else
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
#endif
  if (!matrix) return 0;
  const double counter_clockwise = av_display_rotation_get(matrix);
  if (std::isnan(counter_clockwise)) return 0;
  const long turns = std::lround(-counter_clockwise / 90.0);
  return int(((turns % 4) + 4) % 4);
}

// The frame of the chosen stream at `target` (its time base), or the last one before the end;
// from where a seek to `target` lands when `seek`, else from the start. Null when none decodes;
// `timed_out` tells when that was the deadline.
Frame frame_at(Source& source, double at, bool seek, int& turns, bool& timed_out) {
  Demuxer demuxer;
  if (!open(source, demuxer)) {
    timed_out = Clock::now() >= source.deadline;
    return nullptr;
  }
  AVFormatContext* format = demuxer.format;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return nullptr;
  const AVStream& stream = *format->streams[index];
  if (std::int64_t(stream.codecpar->width) * stream.codecpar->height > kMaxVideoPixels)
    return nullptr;
  turns = quarter_turns(stream);

  std::unique_ptr<AVCodecContext, FreeCodec> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return nullptr;
  // One thread: as fast for a single frame, and far less memory than one per core.
  decoder->thread_count = 1;
  decoder->max_pixels = kMaxVideoPixels;
  decoder->pkt_timebase = stream.time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;

  // Times count from the file's start, as FFmpeg's -ss does.
  const std::int64_t start = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  const std::int64_t target =
      av_rescale_q(start + std::llround(at * AV_TIME_BASE), AV_TIME_BASE_Q, stream.time_base);
  if (seek && av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;

  std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
  Frame decoded(av_frame_alloc()), last(av_frame_alloc());
  if (!packet || !decoded || !last) return nullptr;
  bool have = false, reached = false, ended = false;
  while (!reached && !ended) {
    if (Clock::now() >= source.deadline) {
      timed_out = true;
      return nullptr;
    }
    const int read = av_read_frame(format, packet.get());
    if (read == AVERROR_EXIT) {
      timed_out = true;
      return nullptr;
    }
    if (read < 0) {
      ended = true;
      avcodec_send_packet(decoder.get(), nullptr);  // the frames still held back
    } else {
      const bool ours = packet->stream_index == index;
      // A packet that does not decode is skipped, as FFmpeg does.
      if (ours) avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (!ours) continue;
    }
    while (!reached && avcodec_receive_frame(decoder.get(), decoded.get()) == 0) {
      av_frame_unref(last.get());
      av_frame_move_ref(last.get(), decoded.get());
      have = true;
      const std::int64_t time = last->best_effort_timestamp;
      reached = at <= 0 || (time != AV_NOPTS_VALUE && time >= target);
    }
  }
  return have ? std::move(last) : nullptr;
}

// `frame` scaled to `width`×`height` as RGBA.
std::optional<RgbaPicture> scaled(const AVFrame& frame, int width, int height) {
  std::unique_ptr<SwsContext, FreeScaler> scaler(
      sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), width, height,
                     AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  // Read YUV with the matrix and range the stream says it uses.
  const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame.colorspace;
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix),
                           frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  // The scaler writes whole vector words: rows aligned as FFmpeg's own buffers are, and a spare
  // one past the end, else a picture a few pixels wide is written past its buffer.
  constexpr int kAlign = 64;
  const int stride = (width * 4 + kAlign - 1) / kAlign * kAlign;
  std::vector<std::uint8_t> rows(size_t(stride) * size_t(height + 1));
  std::uint8_t* planes[4] = {rows.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
      height)
    return std::nullopt;
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(size_t(width) * size_t(height) * 4)};
  for (int y = 0; y < height; ++y)
    std::copy_n(rows.data() + size_t(y) * size_t(stride), size_t(width) * 4,
                picture.pixels.data() + size_t(y) * size_t(width) * 4);
  return picture;
}

}  // namespace

std::pair<int, int> fitted_size(int width, int height, int box_width, int box_height) {
  const double scale =
      std::min({1.0, double(box_width) / double(width), double(box_height) / double(height)});
  return {std::max(1, int(std::lround(width * scale))),
          std::max(1, int(std::lround(height * scale)))};
}

void quiet_decoder_messages() {
  av_log_set_level(AV_LOG_QUIET);
}

std::optional<RgbaPicture> decode_picture(int fd, double at, int box_width, int box_height,
                                          Clock::time_point deadline) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::nullopt;
  // Past any clip's end, and still whole microseconds in 64 bits.
  at = std::min(at, 1e9);
  // Past the end a seek lands nowhere on some files: then the whole file is read to its end.
  for (const bool seek : {true, false}) {
    if (seek && at <= 0) continue;
    Source source{fd, std::int64_t(file.st_size), deadline};
    int turns = 0;
    bool timed_out = false;
    const Frame frame = frame_at(source, at, seek, turns, timed_out);
    if (timed_out) return std::nullopt;
    if (!frame || frame->width < 1 || frame->height < 1) continue;
    const bool sideways = turns % 2 == 1;
    const auto [width, height] =
        sideways ? fitted_size(frame->height, frame->width, box_width, box_height)
                 : fitted_size(frame->width, frame->height, box_width, box_height);
    auto picture = sideways ? scaled(*frame, height, width) : scaled(*frame, width, height);
    if (picture) picture->quarter_turns = turns;
    return picture;
  }
  return std::nullopt;
}

}  // namespace trevane::media
