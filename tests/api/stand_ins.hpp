#pragma once
// Scripted services on 127.0.0.1 for the client tests: each answers with the replies it is
// given, in order (the last one repeats), and keeps what arrived.
#include <httplib.h>

#include "raw_stand_in.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trevane::testing {

struct Received {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // without httplib's own entries
  std::string body;

  // The value of the only header with this name (any case); "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Scripted {
  Scripted(int status, std::string body, std::string content_type = "application/json",
           std::optional<size_t> cut_after = std::nullopt)
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        cut_after(cut_after) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // When set, the head announces the whole body but only this many bytes are sent before the
  // connection is closed.
  std::optional<size_t> cut_after;
  // When set, `body` is sent again and again, chunked, until the client hangs up.
  bool endless = false;

  static Scripted without_end(int status, std::string piece) {
    Scripted s(status, std::move(piece));
    s.endless = true;
    return s;
  }
};

// An HTTP stand-in built on cpp-httplib; every method and path is answered.
class StandIn {
 public:
  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string url() const;  // http://127.0.0.1:PORT
  void reply(Scripted scripted);
  void reply(int status, std::string body, std::string content_type = "application/json");
  std::vector<Received> received() const;

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Scripted> replies_;
  size_t next_ = 0;
  std::vector<Received> received_;
};

}  // namespace trevane::testing
