/*
 * Serves canned replies over plain loopback sockets, so tests can see the exact bytes a client
 * sent. The constructor binds a port and starts a thread running serve(), which takes one
 * connection at a time, reads a request, records it and then replies or just closes. Accessors
 * copy the records under mutex_, which the thread also takes to add them.
 */
#include "raw_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace trevane::testing {
namespace {

int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back which one.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("bind failed");
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

RawStandIn::RawStandIn(std::string reply) : reply_(std::move(reply)) {
  listener_ = listen_on_loopback(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen failed");
  // Started last, since serve() uses the listening socket at once.
  thread_ = std::thread([this] { serve(); });
}

RawStandIn::~RawStandIn() {
  stopping_ = true;
  // Join before closing: serve() still polls listener_ until it sees stopping_.
  thread_.join();
  ::close(listener_);
}

std::string RawStandIn::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> RawStandIn::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::vector<std::string> RawStandIn::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::vector<std::string> RawStandIn::header_lines() const {
  std::vector<std::string> lines;
  auto all = heads();
  if (all.empty()) return lines;
  std::string_view head = all.front();
  size_t start = head.find("\r\n");  // skip the request line
  while (start != std::string_view::npos && start + 2 < head.size()) {
    size_t end = head.find("\r\n", start + 2);
    // The last line has no CRLF after it, so end is npos: substr clamps the huge count to the
    // rest, and the loop ends.
    lines.emplace_back(head.substr(start + 2, end - start - 2));
    start = end;
  }
  return lines;
}

void RawStandIn::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms timeout lets an idle thread notice stopping_.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::string data;
    char buffer[4096];
    size_t head_end = std::string::npos;
    size_t wanted = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::string lower = data.substr(0, head_end);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          auto cl = lower.find("\r\ncontent-length:");
          // 17 is the length of the search text, CRLF included; stoul skips the space after the
          // colon.
          wanted = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 17));
        }
      }
      // The 4 is the blank line's CRLFCRLF: a 100-byte head with Content-Length 5 is complete at
      // 109 bytes.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, size_t(n));
    }
    {
      // Recorded before the reply goes out, so a client that has its answer finds its request
      // here.
      std::lock_guard lock(mutex_);
      // If the peer closed before the head ended, head_end is npos and all that came is kept as
      // the head.
      heads_.push_back(data.substr(0, std::min(head_end, data.size())));
      bodies_.push_back(head_end == std::string::npos ? "" : data.substr(head_end + 4));
    }
    // MSG_NOSIGNAL keeps a client that has already hung up from killing the process with SIGPIPE.
    if (!reply_.empty()) (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

std::string raw_json_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string refused_url() {
  int port = 0;
  int fd = listen_on_loopback(port);  // bound but never listening: connections are refused
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace trevane::testing
