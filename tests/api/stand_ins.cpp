#include "stand_ins.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace trevane::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Entries httplib adds to a request's headers itself.
bool is_httplib_entry(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("bind failed");
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::string Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

bool Received::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

StandIn::StandIn() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stand-in could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandIn::~StandIn() {
  server_.stop();
  thread_.join();
}

std::string StandIn::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void StandIn::reply(Scripted scripted) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(scripted));
}

void StandIn::reply(int status, std::string body, std::string content_type) {
  reply(Scripted(status, std::move(body), std::move(content_type)));
}

std::vector<Received> StandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void StandIn::answer(const httplib::Request& req, httplib::Response& res) {
  Scripted scripted(500, R"({"error":"no reply scripted"})");
  {
    std::lock_guard lock(mutex_);
    Received r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers)
      if (!is_httplib_entry(name)) r.headers.emplace_back(name, value);
    received_.push_back(std::move(r));
    if (!replies_.empty()) scripted = replies_[std::min(next_++, replies_.size() - 1)];
  }
  res.status = scripted.status;
  if (scripted.cut_after) {
    auto body = std::make_shared<std::string>(scripted.body);
    size_t cut = *scripted.cut_after;
    res.set_content_provider(body->size(), scripted.content_type,
                             [body, cut](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), cut);
                               return false;  // breaks the connection off mid-body
                             });
    return;
  }
  if (scripted.endless) {
    auto piece = std::make_shared<std::string>(scripted.body);
    res.set_chunked_content_provider(scripted.content_type,
                                     [piece](size_t, httplib::DataSink& sink) {
                                       return sink.write(piece->data(), piece->size());
                                     });
    return;
  }
  if (scripted.content_type.empty()) {
    res.body = scripted.body;
  } else {
    res.set_content(scripted.body, scripted.content_type);
  }
}

RawStandIn::RawStandIn(std::string reply) : reply_(std::move(reply)) {
  listener_ = listen_on_loopback(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

RawStandIn::~RawStandIn() {
  stopping_ = true;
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
    lines.emplace_back(head.substr(start + 2, end - start - 2));
    start = end;
  }
  return lines;
}

void RawStandIn::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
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
          wanted = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 17));
        }
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, size_t(n));
    }
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(data.substr(0, std::min(head_end, data.size())));
      bodies_.push_back(head_end == std::string::npos ? "" : data.substr(head_end + 4));
    }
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
