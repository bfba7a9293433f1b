/*
 * Answers requests for the page's scheme from a table of packaged assets. register_asset_scheme
 * gives WebKit the table and serve as its callback; serve looks up the path, decompresses the
 * match on every request and passes the bytes to finish, which builds the response. Failures go
 * through finish as plain text too: 404 for an unknown path, 500 with the decompression error.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "shell/shell.hpp"

namespace trevane::shell {
namespace {

struct Table {
  std::span<const PackagedAsset> assets;
};

void finish(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  // These replace every header, so Content-Type goes here as well. No policy header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now, so only the local ones are dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const Table*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PackagedAsset* asset = find_asset(table.assets, path ? path : "/");
  if (!asset) {
    g_autoptr(GBytes) body = g_bytes_new_static("Not Found", 9);
    return finish(request, 404, "text/plain; charset=utf-8", body);
  }
  auto bytes = decompress(*asset);
  if (!bytes) {
    // Copies the message, because the error text dies with bytes when serve returns.
    g_autoptr(GBytes) body = g_bytes_new(bytes.error().data(), bytes.error().size());
    return finish(request, 500, "text/plain; charset=utf-8", body);
  }
  // Moved to the heap so that the body needs no second copy: the GBytes owns the string and
  // deletes it with its last reference, which may be after serve returns.
  auto* owned = new std::string(std::move(*bytes));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  const std::string mime(asset->mime_type);
  finish(request, 200, mime.c_str(), body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const PackagedAsset> assets) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, new Table{assets}, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace trevane::shell
