#pragma once
// Fixtures for the media tests: a loopback HTTP server, replies it would never send, clips made
// with FFmpeg, stand-in tools written as small scripts.
#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "answer_printer.hpp"
#include "platform/process.hpp"
#include "raw_stand_in.hpp"
#include "test_support.hpp"

namespace trevane::testing {

// An HTTP server on 127.0.0.1 and a free port, with its routes set before it starts.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A 302 without a place to go (an empty Location), which is therefore not followed: the reply
// handed back is the redirect itself, with `body`.
inline std::string unfollowed_redirect_reply(std::string_view body) {
  return "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A 200 with `body` sent in chunks of 64 KiB, ending in trailers of which one line holds only
// blanks.
inline std::string chunked_reply_with_blank_trailer(std::string_view body) {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  constexpr size_t kChunk = 65536;
  char size[32];
  for (size_t at = 0; at < body.size(); at += kChunk) {
    auto chunk = body.substr(at, kChunk);
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    reply.append(size).append(chunk).append("\r\n");
  }
  return reply + "0\r\nX-Checksum: none\r\n \t \r\n\r\n";
}

// Runs the system's FFmpeg for fixtures; throws when it fails.
inline void ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto run = platform::run_program("/usr/bin/ffmpeg", all);
  if (!run || !run->success())
    throw std::runtime_error("ffmpeg failed: " + (run ? run->stderr_bytes : run.error()));
}

// A short H.264 clip: one second of each colour in turn, with noise so frames are not tiny.
inline void make_colour_clip(const std::filesystem::path& path,
                             const std::vector<std::string>& colours, int fps) {
  std::vector<std::string> args;
  std::string graph;
  for (size_t i = 0; i < colours.size(); ++i) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "color=c=" + colours[i] + ":s=96x64:r=" + std::to_string(fps) +
                                 ":d=1,noise=alls=30:allf=t"});
    graph += "[" + std::to_string(i) + "]";
  }
  graph += "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0";
  args.insert(args.end(), {"-filter_complex", graph, "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", "-f", "mp4", path.string()});
  ffmpeg(args);
}

// A still image (the format follows the extension unless given).
inline void make_still(const std::filesystem::path& path, const std::string& colour,
                       const std::string& format = "") {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "color=c=" + colour + ":s=96x64,noise=alls=30:allf=t", "-frames:v", "1"};
  if (!format.empty()) args.insert(args.end(), {"-f", format});
  args.push_back(path.string());
  ffmpeg(args);
}

// The average colour of an image, as red, green, blue.
inline std::array<int, 3> average_colour(const std::filesystem::path& image) {
  auto run = platform::run_program(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", image.string(), "-vf", "scale=1:1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"});
  if (!run || run->stdout_bytes.size() != 3)
    throw std::runtime_error("cannot read " + image.string());
  auto byte = [&](int i) { return int(static_cast<unsigned char>(run->stdout_bytes[i])); };
  return {byte(0), byte(1), byte(2)};
}

inline bool is_blue(const std::array<int, 3>& c) {
  return c[2] > 150 && c[0] < 100;
}
inline bool is_red(const std::array<int, 3>& c) {
  return c[0] > 150 && c[2] < 100;
}

// An executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace trevane::testing
