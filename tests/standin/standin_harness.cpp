/*
 * Starts a server executable as a child process, reads its standard output on a thread, drives it
 * over HTTP, and makes or inspects media with ffmpeg and ffprobe. The reader thread queues
 * complete lines and next_line takes them off under the same mutex, discarding those that don't
 * match. The constructor learns the port from such a line, so client() and origin() are usable
 * once it returns. sign_in joins both channels: one request, a token read from the output, then a
 * second request to exchange it. The HTTP helpers throw when no response arrives but hand an error
 * status back to the caller.
 */
#include "standin_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base64.hpp"
#include "process.hpp"

extern char** environ;

namespace trevane::standin::testing {

using nlohmann::json;

std::filesystem::path standin_executable() {
  return TREVANE_STANDIN_EXE;
}

StandinProcess::StandinProcess(const std::filesystem::path& data_dir,
                               std::vector<std::string> extra, std::vector<std::string> env) {
  std::vector<std::string> args{standin_executable().string(), "--data", data_dir.string(),
                                "--port", "0"};
  for (auto& a : extra) args.push_back(std::move(a));
  // argv holds raw pointers into the strings of args, so args must be complete before this loop
  // and stay unchanged until the spawn. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs started meanwhile. A stray copy of
  // the write end would hold back end-of-file from the reader. The dup2 onto descriptor 1 yields a
  // copy without that flag, so the child keeps its output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // posix_spawn returns the error number itself, which is why rc, not errno, goes to strerror
  // below.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read_output would not see end-of-file after the child
  // exits and the join in end() would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
  auto line = next_line("listening on http://127.0.0.1:", std::chrono::seconds(30));
  if (!line) {
    // The destructor doesn't run when a constructor throws, so the child is reaped and the thread
    // joined here. Destroying a joinable std::thread would terminate the program.
    end(SIGKILL);
    throw std::runtime_error("the stand-in did not start");
  }
  port_ = std::stoi(line->substr(line->rfind(':') + 1));
}

StandinProcess::~StandinProcess() {
  end(SIGTERM);
}

void StandinProcess::read_output(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    // One read may hold several lines or part of one. After "a\nb", "a" is queued and "b" stays
    // pending until its newline arrives.
    for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, at));
      pending.erase(0, at + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> StandinProcess::next_line(std::string_view prefix,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The deadline is fixed once, so lines that don't match can't prolong the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      if (line.starts_with(prefix)) return line;
    }
    // Tested after the queue is drained, so lines printed just before the output closed can still
    // be found.
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty())
      return std::nullopt;
  }
}

httplib::Client StandinProcess::client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  return client;
}

int StandinProcess::stop() {
  return end(SIGTERM);
}
int StandinProcess::kill() {
  return end(SIGKILL);
}

// Signals and reaps the child, then joins the reader. An exit with 3 gives 3, death by SIGKILL
// gives -9. Setting pid_ to -1 makes a repeated call, such as the destructor after stop(), skip
// the signal, which could otherwise hit a reused pid; that call returns 0.
int StandinProcess::end(int signal) {
  int code = 0;
  if (pid_ > 0) {
    ::kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  return code;
}

// Takes the next link printed, whatever address it was for, so sign-ins on one process should not
// overlap.
SignedIn sign_in(StandinProcess& standin, const std::string& email) {
  auto client = standin.client();
  auto login = post_json(client, "/auth/login", json{{"email", email}});
  if (login.status != 200) throw std::runtime_error("login failed: " + login.body.dump());
  auto link = standin.next_line("trevane://");
  if (!link) throw std::runtime_error("no sign-in link printed");
  std::string token = link->substr(link->find("token=") + 6);
  auto verified = post_json(client, "/auth/verify", json{{"token", token}});
  if (verified.status != 200) throw std::runtime_error("verify failed: " + verified.body.dump());
  return {verified.body.at("token").get<std::string>(), verified.body.at("user")};
}

httplib::Headers bearer(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

json parse_json(const std::string& text) {
  auto value = json::parse(text, nullptr, false);
  // Text that isn't JSON becomes null instead of an exception, so a caller can still look at the
  // status.
  return value.is_discarded() ? json() : value;
}

JsonReply post_json(httplib::Client& client, const std::string& path, const json& body,
                    const std::string& token) {
  auto res = client.Post(path, bearer(token), body.dump(), "application/json");
  if (!res) throw std::runtime_error("POST " + path + ": " + httplib::to_string(res.error()));
  return {res->status, parse_json(res->body)};
}

JsonReply get_json(httplib::Client& client, const std::string& path, const std::string& token) {
  auto res = client.Get(path, bearer(token));
  if (!res) throw std::runtime_error("GET " + path + ": " + httplib::to_string(res.error()));
  return {res->status, parse_json(res->body)};
}

json wait_for_job(httplib::Client& client, const std::string& path, const json& body,
                  const std::string& token) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    auto reply = post_json(client, path, body, token);
    // value() throws if the reply isn't a JSON object; an object without a status counts as
    // unfinished and is polled again.
    auto status = reply.body.value("status", "");
    if (status == "completed" || status == "failed") return reply.body;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("job still running: " + reply.body.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string path_of(const StandinProcess& standin, const std::string& url) {
  if (!url.starts_with(standin.origin())) throw std::runtime_error("not the stand-in's: " + url);
  return url.substr(standin.origin().size());
}

std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  auto out = run_process(argv);
  if (!out) throw std::runtime_error(out.error());
  return {out->exit_code, out->output};
}

// "testsrc" + "size=…" gives "testsrc=size=…"; "color=c=red" gives "color=c=red:size=…".
std::string with_option(const std::string& source, const std::string& option) {
  return source + (source.find('=') == std::string::npos ? "=" : ":") + option;
}

std::filesystem::path make_image(const std::filesystem::path& file, const std::string& source,
                                 const std::string& size) {
  auto [code, output] = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             with_option(source, "size=" + size), "-frames:v", "1", file.string()});
  if (code != 0) throw std::runtime_error("ffmpeg: " + output);
  return file;
}

std::filesystem::path make_clip(const std::filesystem::path& file, const std::string& source,
                                double seconds) {
  auto [code, output] =
      run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
           with_option(source, "size=320x240:rate=24"), "-t", std::to_string(seconds), "-c:v",
           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
  if (code != 0) throw std::runtime_error("ffmpeg: " + output);
  return file;
}

std::string data_uri(const std::filesystem::path& file, const std::string& mime) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return "data:" + mime + ";base64," + platform::base64_encode(bytes.str());
}

VideoInfo probe_video(const std::filesystem::path& file) {
  auto [code, output] =
      run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
           "format=duration:stream=width,height,codec_name,pix_fmt", "-of", "json", file.string()});
  auto info = parse_json(output);
  if (code != 0 || !info.contains("streams") || info["streams"].empty())
    throw std::runtime_error("ffprobe cannot read " + file.string() + ": " + output);
  const auto& stream = info["streams"][0];
  // ffprobe writes the duration as a JSON string, hence stod, but width and height as numbers.
  return {std::stod(info["format"]["duration"].get<std::string>()), stream["width"].get<int>(),
          stream["height"].get<int>(), stream["codec_name"].get<std::string>(),
          stream["pix_fmt"].get<std::string>()};
}

// Hops from box to box by size until moov or mdat turns up. With a 32-byte ftyp box first, the
// next header is read at offset 32.
bool index_at_front(const std::string& mp4) {
  // Top-level boxes: 4-byte big-endian size, 4-byte type.
  for (size_t at = 0; at + 8 <= mp4.size();) {
    // The cast to unsigned char stops bytes from 0x80 up being sign-extended, which would spoil
    // the size.
    auto byte = [&](size_t i) { return std::uint64_t(static_cast<unsigned char>(mp4[at + i])); };
    std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    std::string type = mp4.substr(at + 4, 4);
    if (type == "moov") return true;
    if (type == "mdat") return false;
    // A size of 1 means the real size is in the 8 bytes after the type.
    if (size == 1 && at + 16 <= mp4.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | byte(size_t(i));
    }
    // A size below the 8-byte header can't lead to a next box, and 0 would loop forever.
    if (size < 8) return false;
    at += size;
  }
  return false;
}

}  // namespace trevane::standin::testing
