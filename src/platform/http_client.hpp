#pragma once
// One HTTP client per process. Requests share connections, DNS answers and TLS sessions;
// nothing times out and nothing is retried. Safe to use from many threads at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace trevane::platform {

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order, after the client's own
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::vector<Header> headers;  // of the final response (after redirects), without trailers
  std::string body;
  // Set only by HttpClient::exchange: the reply head arrived but its body could not be read
  // to the end (the client's description). `body` then holds what did arrive.
  std::optional<std::string> body_error;

  // First header with this name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Receives the body in pieces as it arrives; returning false aborts the transfer.
  using Sink = std::function<bool(std::string_view chunk)>;
  // Receives the status and headers of the reply that is handed back, once: before the first
  // byte of its body, or when it ends if it has none. Never interim (1xx) heads, redirects that
  // are followed, or trailers. Returning false aborts the transfer.
  using HeadHandler = std::function<bool(const HttpResponse& head)>;

  // `max_reply_bytes` bounds what exchange reads of a body into memory.
  static Result<std::unique_ptr<HttpClient>> create(std::size_t max_reply_bytes);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the reply into memory; the status is not examined. The address
  // goes to the host, port, path and query that the URL Standard's parser gives for it
  // (platform/url.hpp): one the standard refuses fails as malformed, one with a scheme other than
  // http or https as unsupported. So does a header with an empty name, a name holding a space,
  // control or ':', or a value holding a control character other than tab: such requests fail
  // before anything is sent. Fails only when no reply head arrives; a failure while reading the
  // body is kept in the response's body_error instead. A body longer than the client's
  // max_reply_bytes is not read further: its body_error then says
  // "reply too large (more than N MiB)".
  Result<HttpResponse> exchange(const HttpRequest& request) const;

  // Like exchange, but streams the body to `sink` (unbounded); the returned response's body is
  // empty, and it fails when the body breaks off.
  Result<HttpResponse> send_streaming(const HttpRequest& request, const Sink& sink) const;
  // Like send_streaming, and hands the reply's head to `on_head` before the body, so a caller
  // can look at the status first; `sink` gets no byte before `on_head` has accepted the head.
  // Fails only when no reply head arrives; a body that breaks off is reported in the response's
  // body_error (on_head has not run when it broke off before its first byte). A body longer
  // than `max_body_bytes` (0: no bound) is not read further: its body_error then says
  // "reply too large (more than N MiB)".
  Result<HttpResponse> send_streaming(const HttpRequest& request, const Sink& sink,
                                      const HeadHandler& on_head,
                                      std::size_t max_body_bytes = 0) const;

 private:
  struct Shared;
  HttpClient(std::unique_ptr<Shared> shared, std::size_t max_reply_bytes);
  Result<HttpResponse> perform(const HttpRequest& request, const Sink* sink, bool keep_body_errors,
                               const HeadHandler* on_head = nullptr,
                               std::size_t body_limit = 0) const;
  std::unique_ptr<Shared> shared_;
  std::size_t max_reply_bytes_;
};

}  // namespace trevane::platform
