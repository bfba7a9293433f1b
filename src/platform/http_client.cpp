#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <array>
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
  CURL* easy = nullptr;
  HttpResponse response;
  std::size_t body_limit = 0;  // 0: none
  std::size_t received = 0;    // body bytes taken so far
  bool too_large = false;
  const HttpClient::Sink* sink = nullptr;
  const HttpClient::HeadHandler* on_head = nullptr;
  bool head_ended = false;  // the blank line closing the latest head has been read
  bool head_taken = false;  // the reply's head is in `response` (and went to on_head)
};

// Which head is the reply is libcurl's call: the one whose body it hands over, or, with no
// body, the last one when the transfer ends. Its headers come from libcurl's own record of
// that request, which keeps interim (1xx) heads and trailers apart.
void read_head(Transfer& t) {
  t.head_taken = true;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
  // Trimmed here too: libcurl leaves the line end in a value that is empty.
  for (curl_header* h = nullptr; (h = curl_easy_nextheader(t.easy, CURLH_HEADER, -1, h));)
    t.response.headers.push_back(
        {std::string(ascii_trim(h->name)), std::string(ascii_trim(h->value))});
}

// Takes the reply's head and hands it to on_head; false when on_head refuses it.
bool take_head(Transfer& t) {
  read_head(t);
  return !t.on_head || (*t.on_head)(t.response);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->head_taken && !take_head(*t)) return 0;
  if (t->body_limit && t->received + n > t->body_limit) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->sink) return (*t->sink)(std::string_view(data, n)) ? n : 0;
  t->response.body.append(data, n);
  return n;
}

// Notes only whether the latest head was read to its end; trailers come after the body and
// do not matter here.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/"))
    t->head_ended = false;
  else if (line == "\r\n" || line == "\n")
    t->head_ended = true;
  return n;
}

// After a failed transfer that handed over no body: whether the reply's head had arrived
// whole. A followed redirect starts a request of its own, with no headers until its reply
// comes; a redirect that was not followed for lack of tries is no reply either.
bool reply_head_arrived(const Transfer& t, CURLcode rc) {
  return t.head_ended && rc != CURLE_TOO_MANY_REDIRECTS &&
         curl_easy_nextheader(t.easy, CURLH_HEADER, -1, nullptr) != nullptr;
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
                                                const HeadHandler& on_head,
                                                std::size_t max_body_bytes) const {
  return perform(request, &sink, true, &on_head, max_body_bytes);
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
  transfer.easy = c;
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
  // A reply without a body hands its head over at the end; a refusal then counts like one
  // during the body.
  if (rc == CURLE_OK && !transfer.head_taken && !take_head(transfer)) rc = CURLE_WRITE_ERROR;
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(": ") + error.data();
    bool head = transfer.head_taken || reply_head_arrived(transfer, rc);
    if (!keep_body_errors || !head)
      return fail("error sending request for url (" + request.url + "): " + text);
    if (!transfer.head_taken) read_head(transfer);  // not for on_head: no byte of its body came
    transfer.response.body_error =
        transfer.too_large
            ? "reply too large (more than " + std::to_string(body_limit >> 20) + " MiB)"
            : "error reading response body: " + text;
  }
  return std::move(transfer.response);
}

}  // namespace trevane::platform
