/*
 * Turns a raw HTTP reply into its status and one JSON value, or into a failure text. A small
 * parser takes the charset from the Content-Type header, the body is decoded with it, and the text
 * is then sorted into error page, valid JSON or parse failure. The HTTP status is passed on
 * without being judged, so an error reply in JSON counts as a successful read.
 */
#include "api/server_response.hpp"

#include "json/json_text.hpp"
#include "platform/ascii.hpp"
#include "platform/text_encoding.hpp"

namespace trevane::api {
namespace {

// The characters that HTTP allows in a token, such as a media type or a parameter name.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A small reader over `type/subtype *( OWS ";" OWS name=value )`.
class MediaType {
 public:
  explicit MediaType(std::string_view text) : s_(text) {}

  // The charset parameter, or no value when the text is not a media type or has none.
  std::optional<std::string> charset() {
    skip_space();
    // Each call moves the position on, so the order of these tests is the grammar itself: token,
    // slash, token.
    if (token().empty() || !take('/') || token().empty()) return std::nullopt;
    std::optional<std::string> found;
    while (true) {
      skip_space();
      if (at_end()) return found;
      if (!take(';')) return std::nullopt;
      skip_space();
      // The second ';' is left for the next round to take, so "a/b;;charset=x" still yields x.
      if (at_end() || peek(';')) continue;  // an empty parameter: tolerated
      std::string_view name = token();
      // One malformed parameter discards the whole text, even a charset found before it: "a/b;
      // charset=x; y" gives no value.
      if (name.empty() || !take('=')) return std::nullopt;
      auto value = parameter_value();
      if (!value) return std::nullopt;
      // The first charset wins over later ones, but the rest is still read to check its form.
      if (!found && platform::ascii_iequals(name, "charset")) found = std::move(value);
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  bool peek(char c) const { return !at_end() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (peek(' ') || peek('\t')) ++i_;
  }
  std::string_view token() {
    size_t start = i_;
    while (!at_end() && is_tchar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  std::optional<std::string> parameter_value() {
    // A bare value needs at least one character, while a quoted one may be empty; inside quotes a
    // backslash makes the next character literal, even a quote.
    if (!take('"')) {
      std::string_view t = token();
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    std::string out;
    while (!at_end()) {
      char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        c = s_[i_++];
      }
      out.push_back(c);
    }
    return std::nullopt;  // unterminated quoted string
  }

  // A view, not a copy: the header text must outlive the reader.
  std::string_view s_;
  size_t i_ = 0;
};

bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Gateways in front of the service answer with HTML pages, or with a short "error code: 524"
// text, whatever the status. The service's own JSON may quote a provider's "error code:".
bool is_markup_page(std::string_view text) {
  return text.starts_with("<!") || text.starts_with("<html");
}
bool is_gateway_error_text(std::string_view text) {
  return text.find("error code:") != std::string_view::npos;
}

}  // namespace

std::string charset_label(std::optional<std::string_view> content_type) {
  if (!content_type || !is_visible_ascii_or_tab(*content_type)) return "utf-8";
  return MediaType(*content_type).charset().value_or("utf-8");
}

Result<ServerReply> read_server_response(const platform::HttpResponse& response) {
  const long status = response.status;
  const std::string label = charset_label(response.header("Content-Type"));
  if (response.body_error) return fail("Failed to read response body: " + *response.body_error);
  const std::string text = platform::decode_to_utf8(response.body, label);
  const std::string error_page = "Server error (HTTP " + std::to_string(status) +
                                 "): Cloudflare returned an error page. The request may have "
                                 "timed out.";
  if (is_markup_page(text)) return fail(error_page);
  auto value = json_text::parse(text);
  // Tested only once parsing has failed, so {"message": "error code: 5"} is returned as JSON,
  // while the same words as plain text count as an error page.
  if (!value && is_gateway_error_text(text)) return fail(error_page);
  if (!value)
    return fail("Failed to parse response (HTTP " + std::to_string(status) + "): " + value.error());
  return ServerReply{status, *std::move(value)};
}

}  // namespace trevane::api
