/*
 * Runs a small HTTP server on the loopback interface that hands local files to the page. start
 * creates the token, launches a detached thread that owns the server and its main loop, and waits
 * until that thread reports a port or an error. Each request then runs through handle on that
 * thread: token, method, path, file and range are checked in this order, and the first failure
 * ends the request with an empty response.
 */
#include "shell/local_file_server.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <future>
#include <string_view>
#include <thread>

#include "platform/base64.hpp"

namespace trevane::shell {
namespace {

// Filled before the thread starts and only read afterwards, so both threads can use it without a
// lock.
struct Served {
  std::string token;
  std::string page_origin;
};

void respond_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

// Guesses from the file name alone, since no content is passed in; an unknown type becomes
// application/octet-stream.
std::string content_type_of(const char* path) {
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(path, nullptr, 0, &uncertain);
  g_autofree char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  return mime ? mime : "application/octet-stream";
}

// "/{token}/{percent-encoded absolute path}" → the file path, once the token matched.
void handle(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer data) {
  const auto& served = *static_cast<const Served*>(data);
  std::string_view path = raw_path ? raw_path : "";
  if (path.size() < 2 || path[0] != '/') return respond_status(msg, SOUP_STATUS_FORBIDDEN);
  auto slash = path.find('/', 1);
  // For "/abc/x" slash is 4, so the token is the 3 characters "abc". Without a second slash the
  // token is the whole rest, and a match then ends in 404 rather than 403.
  std::string_view token = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  // sodium_memcmp reads the same number of bytes from both sides, so the lengths must be equal
  // first. Its time does not depend on where the bytes differ.
  if (token.size() != served.token.size() ||
      sodium_memcmp(token.data(), served.token.data(), token.size()) != 0)
    return respond_status(msg, SOUP_STATUS_FORBIDDEN);
  if (slash == std::string_view::npos) return respond_status(msg, SOUP_STATUS_NOT_FOUND);

  const char* method = soup_server_message_get_method(msg);
  // libsoup interns method names, so comparing pointers is enough.
  const bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow",
                                "GET, HEAD");
    return respond_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  std::string encoded(path.substr(slash + 1));
  g_autofree char* file = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!file || file[0] != '/') return respond_status(msg, SOUP_STATUS_NOT_FOUND);

  g_autoptr(GError) error = nullptr;
  GMappedFile* mapped = g_mapped_file_new(file, FALSE, &error);
  if (!mapped)
    return respond_status(msg, g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES)
                                   ? SOUP_STATUS_FORBIDDEN
                                   : SOUP_STATUS_NOT_FOUND);
  // The bytes keep the mapping alive after the unref below, and a range is a slice of them, so
  // file content is not copied here.
  g_autoptr(GBytes) whole = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  const goffset total = static_cast<goffset>(g_bytes_get_size(whole));

  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Accept-Ranges", "bytes");
  soup_message_headers_replace(response, "Cache-Control", "no-store");
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", served.page_origin.c_str());
  soup_message_headers_set_content_type(response, content_type_of(file).c_str(), nullptr);

  g_autoptr(GBytes) body = g_bytes_ref(whole);
  guint status = SOUP_STATUS_OK;
  if (soup_message_headers_get_one(request, "Range")) {
    SoupRange* ranges = nullptr;
    int count = 0;
    const bool parsed = soup_message_headers_get_ranges(request, total, &ranges, &count);
    // Media players ask for one range at a time; only the first of several is answered.
    const goffset start = parsed && count > 0 ? ranges[0].start : 0;
    // A header that does not parse leaves start 0 and end -1, which the check below turns into
    // 416. Of 1000 bytes, "bytes=-100" gives 900 to 999: both ends are inclusive, hence the + 1
    // for the length of 100. An empty file has no valid range, so any Range header on it gets 416.
    const goffset end = parsed && count > 0 ? ranges[0].end : -1;
    if (parsed) soup_message_headers_free_ranges(request, ranges);
    if (start < 0 || start > end || end >= total) {
      g_autofree char* unsatisfied =
          g_strdup_printf("bytes */%" G_GINT64_FORMAT, static_cast<gint64>(total));
      soup_message_headers_replace(response, "Content-Range", unsatisfied);
      return respond_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    g_bytes_unref(body);
    body = g_bytes_new_from_bytes(whole, static_cast<gsize>(start),
                                  static_cast<gsize>(end - start + 1));
    soup_message_headers_set_content_range(response, start, end, total);
    status = SOUP_STATUS_PARTIAL_CONTENT;
  }
  soup_server_message_set_status(msg, status, nullptr);
  // HEAD reports the length that GET would send, but gets no body.
  soup_message_headers_set_content_length(response, static_cast<goffset>(g_bytes_get_size(body)));
  if (!head) soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
}

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The base64url alphabet has no '/', so the token stays a single path segment, as handle
  // expects.
  return platform::base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

}  // namespace

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(std::string page_origin) {
  if (sodium_init() < 0) return fail("the random source is unavailable");
  auto* served = new Served{random_token(), std::move(page_origin)};  // lives with the server
  std::promise<Result<guint>> port_promise;
  auto port_future = port_promise.get_future();

  // The promise is borrowed by reference; this works because start blocks on the future until the
  // thread has set a value.
  std::thread([served, &port_promise] {
    GMainContext* context = g_main_context_new();
    // Must come before the server is created and listens, so that its sources attach to this
    // context and are run by the loop below.
    g_main_context_push_thread_default(context);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, handle, served, nullptr);
    g_autoptr(GError) error = nullptr;
    // Port 0 lets the system pick a free port, which is then read back from the server's URIs.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      port_promise.set_value(
          fail(std::string("the local file server cannot listen: ") + error->message));
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    guint port = uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    port_promise.set_value(port);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // never quits: the process ends around it
  }).detach();

  auto port = port_future.get();
  if (!port) return fail(std::move(port.error()));
  // The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<LocalFileServer>(
      new LocalFileServer("http://127.0.0.1:" + std::to_string(*port) + "/" + served->token + "/"));
}

}  // namespace trevane::shell
