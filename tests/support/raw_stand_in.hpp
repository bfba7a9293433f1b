#pragma once
// Socket-level stand-ins on 127.0.0.1, for what an HTTP library hides or would never send.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trevane::testing {

// A bare TCP listener for what an HTTP library hides: the request head exactly as sent
// (header order included), and a connection that closes without any reply.
class RawStandIn {
 public:
  // `reply` is written back verbatim after the request has been read; empty closes the
  // connection without a word.
  explicit RawStandIn(std::string reply);
  ~RawStandIn();
  RawStandIn(const RawStandIn&) = delete;
  RawStandIn& operator=(const RawStandIn&) = delete;

  std::string url() const;
  // Request heads (request line and header lines, CRLF-separated) and bodies, in arrival order.
  std::vector<std::string> heads() const;
  std::vector<std::string> bodies() const;
  // The header lines of the first request, in the order sent.
  std::vector<std::string> header_lines() const;

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::string reply_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
};

// A complete HTTP/1.1 reply with a JSON body, for RawStandIn.
std::string raw_json_reply(std::string_view body);

// An address on 127.0.0.1 where nothing listens (connections are refused).
std::string refused_url();

}  // namespace trevane::testing
