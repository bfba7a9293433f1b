// The local file server against other local processes: any of them can reach its port, so
// neither idle connections nor odd files may stall it, and the app's own secrets stay refused.
#include "file_server/local_file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "platform/protect.hpp"
#include "served_files.hpp"
#include "test_support.hpp"

namespace trevane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using file_server::LocalFileServer;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// An answer read off the wire: the status code (0 when the server closed or said nothing for
// the wait), the header fields and the body, read by its Content-Length.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;

  // The field's value; empty when it is absent.
  std::string field(const std::string& name) const {
    std::smatch match;
    return std::regex_search(head, match,
                             std::regex("\r\n" + name + ": *([^\r]*)", std::regex::icase))
               ? match[1].str()
               : "";
  }
};

// Sends `request` as it is on an open connection; a reply to HEAD has no body.
Reply ask(int fd, const std::string& request, std::chrono::milliseconds wait = 5s) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return {};
  std::string got;
  Reply reply;
  size_t body_at = std::string::npos, length = 0;
  while (body_at == std::string::npos || got.size() < body_at + length) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, int(wait.count())) != 1) return {};
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    got.append(buffer, size_t(n));
    if (body_at == std::string::npos && (body_at = got.find("\r\n\r\n")) != std::string::npos) {
      body_at += 4;
      reply.head = got.substr(0, body_at);
      if (!request.starts_with("HEAD ") && !reply.field("Content-Length").empty())
        length = std::stoul(reply.field("Content-Length"));
    }
  }
  reply.status = std::stoi(got.substr(9, 3));
  reply.body = got.substr(body_at, length);
  return reply;
}

// One GET on an open connection: "{status} {body}", or empty when nothing came.
std::string get_on(int fd, const std::string& target, std::chrono::milliseconds wait = 5s) {
  const auto reply = ask(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", wait);
  return reply.status ? std::to_string(reply.status) + " " + reply.body : "";
}

// True when the server ends the connection before `deadline`.
bool closed_by_server(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) != 1) return false;
    char byte;
    if (::recv(fd, &byte, 1, 0) <= 0) return true;
  }
}

// `count` bytes of the alphabet, over and over: each offset's byte tells where it came from.
std::string letters(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += char('a' + i % 26);
  return text;
}

// Sends a GET of `target`, and `end` after its header lines (the blank line that ends it).
void send_get(int fd, const std::string& target, const char* end = "\r\n") {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + end;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The descriptors open once they have come down to `baseline`, or after `limit`. The reading
// that came down is the one returned: a moment later the server may be taking a connection that
// its client closed long ago, off its listening queue, only to close it again.
int descriptors_back_to(int baseline, std::chrono::milliseconds limit = 5s) {
  int now = open_descriptors();
  for (auto end = std::chrono::steady_clock::now() + limit;
       now > baseline && std::chrono::steady_clock::now() < end; now = open_descriptors())
    std::this_thread::sleep_for(50ms);
  return now;
}

// One GET on a new connection: "{status} {body}", or empty when nothing came within the wait.
std::string get_once(int port, const std::string& target, std::chrono::milliseconds wait = 5s) {
  const int fd = connect_to(port);
  std::string got = get_on(fd, target, wait);
  ::close(fd);
  return got;
}

TEST(LocalFileServer, IdleConnectionsNeitherUseUpDescriptorsNorLockOutThePage) {
  TempDir dir;
  write_file(dir / "clip.mp4", "video bytes");
  const auto served = start_server();
  ASSERT_TRUE(served.server);
  const std::string target = served.target(dir / "clip.mp4");
  ASSERT_EQ(get_once(served.port, target), "200 video bytes");
  const int before = open_descriptors();

  // Any local process can open connections and say nothing.
  std::vector<int> idle;
  for (int i = 0; i < 3 * LocalFileServer::kMaxConnections; ++i)
    idle.push_back(connect_to(served.port));

  // A new connection with the token is still served ...
  EXPECT_EQ(get_once(served.port, target), "200 video bytes");

  // ... and the server's side holds no more than its cap (ours holds one end of each).
  const int ours = int(idle.size());
  int held = 0;
  for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(50ms))
    if ((held = open_descriptors() - before - ours) <= LocalFileServer::kMaxConnections) break;
  EXPECT_LE(held, LocalFileServer::kMaxConnections);

  // Connections that never sent the token are closed once their grace time is over ...
  const auto deadline = std::chrono::steady_clock::now() + LocalFileServer::kGraceTime + 3s;
  int closed = 0;
  for (int fd : idle) closed += closed_by_server(fd, deadline);
  EXPECT_EQ(closed, int(idle.size()));
  for (int fd : idle) ::close(fd);

  // ... their descriptors with them, and the page is served as before.
  EXPECT_LE(descriptors_back_to(before), before);
  EXPECT_EQ(get_once(served.port, target), "200 video bytes");
}

// As the web view uses it over hours: connections kept, closed, left half-said, many at once,
// and a moment with no descriptors left. None of it wears the server out.
TEST(LocalFileServer, ConnectionsKeptClosedOrOutOfDescriptorsNeverWearItOut) {
  TempDir dir;
  const std::string video = letters(1000);
  write_file(dir / "clip.mp4", video);
  write_file(dir / "still.png", "picture bytes");
  const auto served = start_server();
  ASSERT_TRUE(served.server);
  const std::string picture = served.target(dir / "still.png");
  ASSERT_EQ(get_once(served.port, picture), "200 picture bytes");
  const int before = open_descriptors();

  for (int cycle = 0; cycle < 100; ++cycle) {
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < 8; ++i) {
      auto& client =
          clients.emplace_back(std::make_unique<httplib::Client>("127.0.0.1", served.port));
      client->set_keep_alive(true);
      for (int n = 0; n < 2; ++n) {
        auto res = client->Get(picture);
        ASSERT_TRUE(res && res->status == 200) << cycle;
      }
    }
    for (auto& client : clients) client->stop();
    // One that leaves before its answer, and one that never finishes its request.
    const int early = connect_to(served.port);
    send_get(early, picture);
    ::close(early);
    const int partial = connect_to(served.port);
    send_get(partial, picture, "");
    ::close(partial);
  }
  EXPECT_LE(descriptors_back_to(before), before);

  // Far more at once than it serves at once: the rest wait their turn.
  std::vector<int> burst;
  for (int i = 0; i < 5 * LocalFileServer::kMaxConnections; ++i) {
    burst.push_back(connect_to(served.port));
    send_get(burst.back(), picture);
  }
  int answered = 0;
  for (int fd : burst) {
    answered += ask(fd, "").status == 200;
    ::close(fd);
  }
  EXPECT_EQ(answered, int(burst.size()));

  // Out of descriptors for a while: what could not be taken is answered once they are back.
  std::vector<int> crowd;
  for (int i = 0; i < 30; ++i) crowd.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit lowered = limit;
  lowered.rlim_cur = rlim_t(open_descriptors() + 6);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(served.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : crowd) {
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_get(fd, picture);
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  answered = 0;
  for (int fd : crowd) {
    answered += ask(fd, "").status != 0;
    ::close(fd);
  }
  EXPECT_EQ(answered, int(crowd.size()));

  // New pictures, and a video played by ranges.
  EXPECT_EQ(get_once(served.port, picture), "200 picture bytes");
  const int player = connect_to(served.port);
  const auto part = ask(player, "GET " + served.target(dir / "clip.mp4") +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100-199\r\n\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, video.substr(100, 100));
  ::close(player);
}

// --- attacks ---------------------------------------------------------------------------------
//
// Each runs in a child process, so that the descriptors and memory of this process are the
// server's (and the test's own, which stay put); the child makes only system calls, since it
// was forked from a process with threads. It writes 'r' to `report` once set up.

int dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

void say(int report, char what) {
  [[maybe_unused]] const auto written = ::write(report, &what, 1);
}

pollfd attackers[1000];

// Opens `count` connections; each that the server closes is opened again by `reopen`. Never
// returns.
template <typename Reopen>
[[noreturn]] void keep_open(int port, int report, int count, int every_ms, Reopen reopen) {
  for (int i = 0; i < count; ++i) attackers[i] = {reopen(dial(port)), POLLIN, 0};
  say(report, 'r');
  for (;;) {
    if (::poll(attackers, nfds_t(count), every_ms) < 0) continue;
    for (int i = 0; i < count; ++i) {
      if (attackers[i].revents == 0) continue;
      ::close(attackers[i].fd);
      attackers[i] = {reopen(dial(port)), POLLIN, 0};
    }
  }
}

// 2,000 connections at once that send nothing.
[[noreturn]] void crowd(int port, int report) {
  static int fds[2000];
  for (int& fd : fds) fd = dial(port);
  say(report, 'r');
  for (;;) ::pause();
}

// The listening queue kept full of half-sent requests: a thousand, far more than the server
// takes at once (its benchmark sends three times as many).
[[noreturn]] void half_requests(int port, int report) {
  static const char half[] = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  keep_open(port, report, 1000, 1000, [](int fd) {
    ::send(fd, half, sizeof half - 1, MSG_NOSIGNAL);
    return fd;
  });
}

// 300 clients, each sending a byte a second.
[[noreturn]] void slow_senders(int port, int report) {
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) attackers[i] = {dial(port), POLLIN, 0};
  say(report, 'r');
  for (;;) {
    for (int i = 0; i < kCount; ++i)
      if (::send(attackers[i].fd, "a", 1, MSG_NOSIGNAL) != 1) attackers[i].revents = POLLHUP;
    // A second, reopening what the server closed meanwhile.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 1;
    for (;;) {
      for (int i = 0; i < kCount; ++i) {
        if (attackers[i].revents == 0) continue;
        ::close(attackers[i].fd);
        attackers[i] = {dial(port), POLLIN, 0};
      }
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long left =
          (until.tv_sec - now.tv_sec) * 1000 + (until.tv_nsec - now.tv_nsec) / 1000000;
      if (left <= 0) break;
      ::poll(attackers, kCount, int(left));
    }
  }
}

// A 48 MB body after `head`, sent as it is or chunked; reports 'e' when the server ended the
// connection before all of it went, 'a' when all went.
[[noreturn]] void body(int port, int report, const std::string* head, bool chunked) {
  static char block[65536 + 16];
  constexpr size_t kTotal = 48 << 20;
  const int fd = dial(port);
  ::send(fd, head->data(), head->size(), MSG_NOSIGNAL);
  say(report, 'r');
  std::fill(block, block + sizeof block, 'a');
  size_t length = 65536;
  if (chunked) {  // "10000" (hex) CRLF, the bytes, CRLF
    std::copy_n("10000\r\n", 7, block);
    std::copy_n("\r\n", 2, block + 7 + 65536);
    length = 7 + 65536 + 2;
  }
  size_t sent = 0;
  while (sent < kTotal) {
    const ssize_t n = ::send(fd, block, length, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  say(report, sent >= kTotal ? 'a' : 'e');
  for (;;) ::pause();
}

// The bytes this process has allocated and not freed: the sanitizer's count under
// AddressSanitizer, whose allocator malloc's figures do not see; malloc's otherwise.
std::int64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
  const auto info = ::mallinfo2();
  return std::int64_t(info.uordblks + info.hblkhd);
#endif
}

struct Peaks {
  int descriptors = 0;    // over those open before
  std::int64_t heap = 0;  // bytes over those in use before
};

// Runs `attack(report)` in a child and `during(report)` here, sampling this process's
// descriptors and heap until `during` returns; then ends the child.
template <typename Attack, typename During>
Peaks under_attack(Attack attack, During during) {
  int report[2];
  EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int descriptors = open_descriptors();
  const std::int64_t heap = heap_in_use();
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};  // room for its connections
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    attack(report[1]);
    ::_exit(0);
  }
  ::close(report[1]);
  Peaks peaks;
  std::atomic<bool> over{false};
  std::thread sampler([&] {
    while (!over) {
      peaks.descriptors = std::max(peaks.descriptors, open_descriptors() - descriptors);
      peaks.heap = std::max(peaks.heap, heap_in_use() - heap);
      std::this_thread::sleep_for(2ms);
    }
  });
  during(report[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  over = true;
  sampler.join();
  ::close(report[0]);
  return peaks;
}

// What the child reported next, or 0 when it said nothing within a minute.
char next_report(int report) {
  pollfd ready{report, POLLIN, 0};
  char what = 0;
  if (::poll(&ready, 1, 60000) == 1 && ::read(report, &what, 1) == 1) return what;
  return 0;
}

// Whatever a local process without the token does, the server holds no more than its cap of
// connections and a head's worth of memory for each, and the page's requests are answered.
TEST(LocalFileServer, AttacksWithoutTheTokenNeitherExhaustItNorLockOutThePage) {
  TempDir dir;
  write_file(dir / "clip.mp4", "video bytes");
  enum class Attack { crowd, half_requests, slow_senders, body };
  struct Case {
    const char* name;
    Attack attack;
    bool token = false, chunked = false;  // of a body
  };
  for (const auto& c : std::initializer_list<Case>{
           {"2,000 connections at once", Attack::crowd},
           {"a listening queue kept full of half requests", Attack::half_requests},
           {"300 clients sending a byte a second", Attack::slow_senders},
           {"a 48 MB body without the token", Attack::body, false, false},
           {"a 48 MB body with the token", Attack::body, true, false},
           {"a 48 MB chunked body without the token", Attack::body, false, true},
           {"a 48 MB chunked body with the token", Attack::body, true, true},
       }) {
    SCOPED_TRACE(c.name);
    const auto served = start_server();
    ASSERT_TRUE(served.server);
    const std::string target = served.target(dir / "clip.mp4");
    ASSERT_EQ(get_once(served.port, target), "200 video bytes");
    const int before = open_descriptors();
    // Made here: the child allocates nothing.
    const std::string head = "POST " + (c.token ? served.prefix : std::string("/wrong/")) +
                             "x HTTP/1.1\r\n" + "Host: 127.0.0.1\r\n" +
                             (c.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + std::to_string(48 << 20) + "\r\n") +
                             "\r\n";
    const auto attack = [&](int report) {
      switch (c.attack) {
        case Attack::crowd:
          crowd(served.port, report);
        case Attack::half_requests:
          half_requests(served.port, report);
        case Attack::slow_senders:
          slow_senders(served.port, report);
        case Attack::body:
          body(served.port, report, &head, c.chunked);
      }
    };
    const auto peaks = under_attack(attack, [&](int report) {
      ASSERT_EQ(next_report(report), 'r');
      EXPECT_EQ(get_once(served.port, target, 60s), "200 video bytes");
      // The body is refused before it is all sent.
      if (c.attack == Attack::body) {
        EXPECT_EQ(next_report(report), 'e');
      }
    });
    // The server's connections, and one of ours asking.
    EXPECT_LE(peaks.descriptors, LocalFileServer::kMaxConnections + 2);
    EXPECT_LE(peaks.heap, std::int64_t(4) << 20);
    // With the attacker gone, what it left ends: once a request behind all it queued is
    // answered, so are the connections held.
    EXPECT_EQ(get_once(served.port, target, 60s), "200 video bytes");
    EXPECT_LE(descriptors_back_to(before, 30s), before);
  }
}

TEST(LocalFileServer, OnlyRegularFilesAreServedAndAFifoStallsNothing) {
  TempDir dir;
  write_file(dir / "clip.mp4", "video bytes");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mp4");
  const auto served = start_server();
  ASSERT_TRUE(served.server);

  httplib::Client client("127.0.0.1", served.port);
  client.set_read_timeout(5s);
  struct Case {
    fs::path file;
    int status;
  };
  for (const auto& [file, status] : std::initializer_list<Case>{
           {dir / "pipe.mp4", 403},  // once blocked the server for good
           {"/dev/zero", 403},
           {dir / "folder.mp4", 403},
           {dir / "clip.mp4", 200},
       }) {
    auto res = client.Get(served.target(file));
    ASSERT_TRUE(res) << file << ": no answer";
    EXPECT_EQ(res->status, status) << file;
  }
}

TEST(LocalFileServer, TheAppsOwnSecretFilesAreRefusedWhateverPathLeadsToThem) {
  TempDir home;
  const auto folders = platform::app_folders((home / "config").c_str(), (home / "data").c_str(),
                                             nullptr, "com.holmquarry.trevane");
  auto state = make_state(Places{.folders = folders});
  ASSERT_TRUE(invoke(state, "save_credentials", {{"authToken", "sign-in token"}}).ok);
  ASSERT_TRUE(invoke(state, "save_history", {{"entries", nlohmann::json::array()}}).ok);
  auto key = platform::user_key_file_path(folders);
  ASSERT_TRUE(key && fs::exists(*key));
  const auto config = home / "config/com.holmquarry.trevane";
  const auto credentials = config / "credentials.json";
  fs::create_symlink(credentials, home / "notes.json");
  fs::create_hard_link(*key, home / "copy.bin");

  const auto served = start_server(Places{.folders = folders});
  ASSERT_TRUE(served.server);
  // Written anew after the server started (a new file may take the name).
  ASSERT_TRUE(invoke(state, "save_credentials", {{"authToken", "another token"}}).ok);

  httplib::Client client("127.0.0.1", served.port);
  struct Case {
    fs::path file;
    int status;
  };
  for (const auto& [file, status] : std::initializer_list<Case>{
           {*key, 403},
           {credentials, 403},
           {home / "config//com.holmquarry.trevane/./credentials.json", 403},
           {home / "config/../config/com.holmquarry.trevane/credentials.json", 400},
           {home / "notes.json", 403},  // a symbolic link to it
           {home / "copy.bin", 403},    // a hard link to it
           {config / "history.json", 200},
       }) {
    auto res = client.Get(served.target(file));
    ASSERT_TRUE(res) << file;
    EXPECT_EQ(res->status, status) << file;
    if (status != 200) {
      EXPECT_TRUE(res->body.empty()) << file;
    }
  }
}

// What a player or any other client may put in Range, answered as HTTP's byte ranges say; each
// answer ends right after the length it announced, and the connection is kept for the next.
TEST(LocalFileServer, RangesAreAnsweredAsHttpDefinesThem) {
  TempDir dir;
  const std::string hundred = letters(100);
  write_file(dir / "clip.mp4", hundred);
  write_file(dir / "empty.mp4", "");
  const auto served = start_server();
  ASSERT_TRUE(served.server);

  struct Case {
    const char* method;
    const char* file;
    const char* fields;  // header lines after Host, each ending in CRLF
    int status;
    const char* content_range;  // "" for none
    size_t first, length;       // of the bytes the answer carries (or would, for HEAD)
  };
  for (const auto& c : std::initializer_list<Case>{
           {"GET", "clip.mp4", "", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=10-19\r\n", 206, "bytes 10-19/100", 10, 10},
           // A last position at or past the end is cut to the end: a player's last chunk.
           {"GET", "clip.mp4", "Range: bytes=0-100\r\n", 206, "bytes 0-99/100", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=96-1048575\r\n", 206, "bytes 96-99/100", 96, 4},
           {"GET", "clip.mp4", "Range: bytes=99-\r\n", 206, "bytes 99-99/100", 99, 1},
           {"GET", "clip.mp4", "Range: bytes=-10\r\n", 206, "bytes 90-99/100", 90, 10},
           {"GET", "clip.mp4", "Range: bytes=-101\r\n", 206, "bytes 0-99/100", 0, 100},
           {"GET", "clip.mp4", "Range: BYTES=0-9\r\n", 206, "bytes 0-9/100", 0, 10},
           {"GET", "clip.mp4", "Range: bytes=,5-6 ,\r\n", 206, "bytes 5-6/100", 5, 2},
           // Whatever does not parse, or counts in another unit, is ignored.
           {"GET", "clip.mp4", "Range: items=0-9\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=abc\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=9-0\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=0-9,x\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=0-9\r\nRange: bytes=20-29\r\n", 200, "", 0, 100},
           // Several ranges: the whole file.
           {"GET", "clip.mp4", "Range: bytes=0-9, 20-29\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=0-9,200-300\r\n", 200, "", 0, 100},
           // Only GET has ranges, and an If-Range cannot match a validator never sent.
           {"HEAD", "clip.mp4", "Range: bytes=10-19\r\n", 200, "", 0, 100},
           {"HEAD", "clip.mp4", "", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=10-19\r\nIf-Range: \"x\"\r\n", 200, "", 0, 100},
           {"GET", "clip.mp4", "Range: bytes=100-\r\nIf-Range: Sat, 01 Jan 2000 00:00:00 GMT\r\n",
            200, "", 0, 100},
           // Nothing satisfiable.
           {"GET", "clip.mp4", "Range: bytes=100-199\r\n", 416, "bytes */100", 0, 0},
           {"GET", "clip.mp4", "Range: bytes=-0\r\n", 416, "bytes */100", 0, 0},
           {"GET", "clip.mp4", "Range: bytes=100-, 200-\r\n", 416, "bytes */100", 0, 0},
           {"GET", "empty.mp4", "", 200, "", 0, 0},
           {"GET", "empty.mp4", "Range: bytes=0-0\r\n", 416, "bytes */0", 0, 0},
           {"GET", "empty.mp4", "Range: bytes=-1\r\n", 416, "bytes */0", 0, 0},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.file + " " + c.fields);
    const int fd = connect_to(served.port);
    const auto reply = ask(fd, std::string(c.method) + " " + served.target(dir / c.file) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n");
    ASSERT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.field("Content-Range"), c.content_range);
    EXPECT_EQ(reply.field("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.field("Content-Length"), std::to_string(c.length));
    const bool head = c.method == std::string_view("HEAD");
    EXPECT_EQ(reply.body, head ? "" : hundred.substr(c.first, c.length));
    const auto again = ask(fd, std::string(c.method) + " " + served.target(dir / c.file) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n");
    EXPECT_EQ(again.status, c.status);
    EXPECT_EQ(again.body, reply.body);
    ::close(fd);
  }
}

// The header's text alone: what a player's Range asks of a file's size.
TEST(LocalFileServer, AnswerRangeReadsTheByteRangeGrammar) {
  using enum file_server::RangeAnswer::Kind;
  struct Case {
    std::string_view field;
    std::uint64_t size;
    file_server::RangeAnswer::Kind kind;
    std::uint64_t first = 0, last = 0;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"bytes=0-0", 1, part, 0, 0},
           {"bytes=5-", 10, part, 5, 9},
           {"bytes=0-18446744073709551616", 10, part, 0, 9},  // past 64 bits
           {"bytes=-99999999999999999999999", 10, part, 0, 9},
           {"bytes=-3", 10, part, 7, 9},
           {"Bytes=1-2", 10, part, 1, 2},
           {"bytes=1-2,", 10, part, 1, 2},
           {"bytes=,,\t1-2\t, ,", 10, part, 1, 2},
           {"bytes=1-2,10-", 10, whole},  // several, one of them satisfiable
           {"bytes=1-2,3-4", 10, whole},
           {"bytes=10-", 10, unsatisfiable},
           {"bytes=18446744073709551616-", 10, unsatisfiable},
           {"bytes=-0", 10, unsatisfiable},
           {"bytes=10-,-0", 10, unsatisfiable},
           {"bytes=0-", 0, unsatisfiable},
           {"bytes=-5", 0, unsatisfiable},
           // Not a byte range this server knows: ignored.
           {"", 10, whole},
           {"bytes", 10, whole},
           {"bytes=", 10, whole},
           {"bytes=,", 10, whole},
           {"bytes=-", 10, whole},
           {"bytes=1", 10, whole},
           {"bytes=2-1", 10, whole},
           {"bytes=1-2,2-1", 10, whole},
           {"bytes=1-2,10-,x", 10, whole},
           {"bytes=+1-2", 10, whole},
           {"bytes=1--2", 10, whole},
           {"bytes=1-2-3", 10, whole},
           {"bytes=0x1-2", 10, whole},
           {"bytes= 1-2", 10, whole},  // whitespace only around commas
           {"bytes =1-2", 10, whole},
           {"bytes=1 -2", 10, whole},
           {"bytes=1-2;", 10, whole},
           {"byte=1-2", 10, whole},
           {"bytesx=1-2", 10, whole},
           {"items=1-2", 10, whole},
       }) {
    const auto answer = file_server::answer_range(c.field, c.size);
    EXPECT_EQ(answer.kind, c.kind) << c.field;
    if (c.kind == part) {
      EXPECT_EQ(answer.first, c.first) << c.field;
      EXPECT_EQ(answer.last, c.last) << c.field;
    }
  }
}

}  // namespace
}  // namespace trevane::testing
