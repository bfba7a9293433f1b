/*
 * Runs an httplib server on its own thread at a free loopback port, recording each request and
 * answering it from a script. The constructor waits until the server runs, so url() is usable at
 * once, and the destructor stops it before joining. The mutex guards the script, its position and
 * the record, which the server and the test share. answer() records and picks a reply under the
 * lock, then sends from its own copy.
 */
#include "stand_ins.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace trevane::testing {
namespace {

// Giving both ends makes a difference in length a mismatch, so a mere prefix does not match.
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
  // Must come before the join: the thread stays in listen_after_bind until the server is stopped.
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
  // Returns a copy, so the caller can read it while new requests arrive.
  return received_;
}

void StandIn::answer(const httplib::Request& req, httplib::Response& res) {
  // Used when nothing is scripted; the request is recorded all the same.
  Scripted scripted(500, R"({"error":"no reply scripted"})");
  {
    std::lock_guard lock(mutex_);
    Received r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers)
      if (!is_httplib_entry(name)) r.headers.emplace_back(name, value);
    received_.push_back(std::move(r));
    // With two replies the index runs 0, 1, 1, so the last one repeats.
    if (!replies_.empty()) scripted = replies_[std::min(next_++, replies_.size() - 1)];
  }
  res.status = scripted.status;
  if (scripted.cut_after) {
    // The provider runs after this function has returned, so the lambda shares ownership of the
    // body.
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
                                       // A failed write returns false, which ends the otherwise
                                       // endless reply.
                                       return sink.write(piece->data(), piece->size());
                                     });
    return;
  }
  // set_content would add a Content-Type header; filling the body directly leaves it out.
  if (scripted.content_type.empty()) {
    res.body = scripted.body;
  } else {
    res.set_content(scripted.body, scripted.content_type);
  }
}

}  // namespace trevane::testing
