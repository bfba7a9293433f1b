#pragma once
// Test harness: runs the real trevane-standin executable on a free loopback port with its own
// data folder, and helpers that talk to it and look at the videos it makes.
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace trevane::standin::testing {

class StandinProcess {
 public:
  // Starts the stand-in with `--data data_dir --port 0` and `extra` options (and `env` entries
  // "NAME=value" in front of the inherited environment), and waits for its "listening on"
  // line. Throws when it does not come up.
  StandinProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra = {},
                 std::vector<std::string> env = {});
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Client client() const;

  // The next line on its standard output that begins with `prefix`, waiting up to `timeout`.
  std::optional<std::string> next_line(
      std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // SIGTERM (stop) or SIGKILL (kill), then waits; answers the exit code (-signal if killed).
  int stop();
  int kill();

 private:
  int end(int signal);
  void read_output(int fd);

  pid_t pid_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// A signed-in account: the account token and the user the service answered.
struct SignedIn {
  std::string token;
  nlohmann::json user;
};

// Asks for a sign-in link, takes its token from the stand-in's output and exchanges it.
SignedIn sign_in(StandinProcess& standin, const std::string& email);

httplib::Headers bearer(const std::string& token);
nlohmann::json parse_json(const std::string& text);

// POSTs a JSON body and answers {status, body as JSON or null}.
struct JsonReply {
  int status = 0;
  nlohmann::json body;
};
JsonReply post_json(httplib::Client& client, const std::string& path, const nlohmann::json& body,
                    const std::string& token = {});
JsonReply get_json(httplib::Client& client, const std::string& path, const std::string& token = {});

// Polls (every 100 ms, up to a minute) until the status is "completed" or "failed".
nlohmann::json wait_for_job(httplib::Client& client, const std::string& path,
                            const nlohmann::json& body, const std::string& token);

// The stand-in's URL relative to its origin ("/files/…").
std::string path_of(const StandinProcess& standin, const std::string& url);

// A small still image made with ffmpeg from a test source ("testsrc", "color=c=red", …).
std::filesystem::path make_image(const std::filesystem::path& file, const std::string& source,
                                 const std::string& size = "320x240");
// A short clip made with ffmpeg from a test source.
std::filesystem::path make_clip(const std::filesystem::path& file, const std::string& source,
                                double seconds = 1.0);
std::string data_uri(const std::filesystem::path& file, const std::string& mime);

struct VideoInfo {
  double duration = 0;
  int width = 0;
  int height = 0;
  std::string codec;
  std::string pix_fmt;
};
// ffprobe's view of a video file; throws when ffprobe cannot read it.
VideoInfo probe_video(const std::filesystem::path& file);

// Whether the MP4's index (moov) comes before its media data (mdat).
bool index_at_front(const std::string& mp4);

// Runs a program to completion; answers its exit code and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv);

std::filesystem::path standin_executable();

}  // namespace trevane::standin::testing
