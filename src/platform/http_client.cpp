#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/ascii.hpp"
#include "platform/url.hpp"

namespace trevane::platform {
namespace {

// A line break would let one header smuggle in others, and servers and proxies disagree on
// what the other control characters mean; only the tab is a legal one.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 32 || c >= 127 || c == ':') return false;
  return true;
}

struct Transfer {
  HttpResponse response;
  std::size_t body_limit = 0;  // 0: none
  bool too_large = false;
  const HttpClient::Sink* sink = nullptr;
  const HttpClient::HeadHandler* on_head = nullptr;
  long head_status = 0;     // status of the head being read
  bool final_head = false;  // the head of the reply that is handed back has arrived
};

// Interim heads (1xx, and redirects that will be followed) are not the reply.
bool is_final_head(long status, const std::vector<Header>& headers) {
  if (status < 200) return false;
  if (status >= 300 && status < 400 && status != 304) {
    for (const auto& h : headers)
      if (ascii_iequals(h.name, "location")) return false;
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->sink) return (*t->sink)(std::string_view(data, n)) ? n : 0;
  if (t->body_limit && t->response.body.size() + n > t->body_limit) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response (redirect or 100 Continue) starts
    t->final_head = false;
    auto space = line.find(' ');
    t->head_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return n;
  }
  if (ascii_trim(line).empty()) {
    t->final_head = is_final_head(t->head_status, t->response.headers);
    if (t->final_head && t->on_head) {
      t->response.status = t->head_status;
      if (!(*t->on_head)(t->response)) return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response.headers.push_back({std::string(ascii_trim(line.substr(0, colon))),
                                   std::string(ascii_trim(line.substr(colon + 1)))});
  return n;
}

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient(std::unique_ptr<Shared> shared, std::size_t max_reply_bytes)
    : shared_(std::move(shared)), max_reply_bytes_(max_reply_bytes) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(std::size_t max_reply_bytes) {
  static GlobalInit init;
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("failed to create the HTTP client");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(shared->share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
      return fail("failed to create the HTTP client");
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared), max_reply_bytes));
}

Result<HttpResponse> HttpClient::exchange(const HttpRequest& request) const {
  return perform(request, nullptr, true, nullptr, max_reply_bytes_);
}

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request,
                                                const Sink& sink) const {
  return perform(request, &sink, false);
}

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request, const Sink& sink,
                                                const HeadHandler& on_head) const {
  return perform(request, &sink, true, &on_head);
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const Sink* sink,
                                         bool keep_body_errors, const HeadHandler* on_head,
                                         std::size_t body_limit) const {
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return fail("builder error: invalid header name");
    if (!valid_header_value(h.value)) return fail("builder error: invalid header value");
  }

  // libcurl gets the address as the URL Standard reads it, in a form its own parser cannot read
  // differently.
  auto url = parse_url(request.url);
  if (!url)
    return fail("error sending request for url (" + request.url + "): " +
                curl_easy_strerror(url.error() == UrlError::invalid ? CURLE_URL_MALFORMAT
                                                                    : CURLE_UNSUPPORTED_PROTOCOL));
  const std::string address = url->serialize(true);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return fail("failed to start the request");
  CURL* c = easy.get();

  Transfer transfer;
  transfer.sink = sink;
  transfer.on_head = on_head;
  transfer.body_limit = body_limit;
  std::array<char, CURL_ERROR_SIZE> error{};

  struct curl_slist* list = nullptr;
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
  list = curl_slist_append(list, "Expect:");
  for (const auto& h : request.headers) {
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl_slist_append(list, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
  }
  if (request.method == "GET") {
    if (!request.body) curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST" || !request.body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(": ") + error.data();
    if (!keep_body_errors || !transfer.final_head)
      return fail("error sending request for url (" + request.url + "): " + text);
    transfer.response.body_error =
        transfer.too_large
            ? "reply too large (more than " + std::to_string(body_limit >> 20) + " MiB)"
            : "error reading response body: " + text;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace trevane::platform
