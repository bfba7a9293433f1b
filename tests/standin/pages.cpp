/*
 * Builds complete HTML documents as strings from values passed in, without touching the store or
 * the server. The checkout and notice pages share one frame, which escapes the title but inserts
 * the body as it stands, so whoever builds a body escapes its variable text. The proxy error page
 * is separate, fixed text.
 */
#include "pages.hpp"

#include <string>

namespace trevane::standin {
namespace {

// Placed inside the style element without escaping, so it must not contain a closing style tag.
constexpr std::string_view kStyle = R"(
body{font-family:system-ui,sans-serif;background:#0f1117;color:#e5e7eb;display:flex;
min-height:100vh;align-items:center;justify-content:center;margin:0}
main{background:#181b24;border:1px solid #2a2f3a;border-radius:16px;padding:32px;width:360px}
h1{font-size:20px;margin:0 0 8px}p{color:#9ca3af;margin:4px 0 16px}
.price{font-size:40px;font-weight:700;margin:16px 0 4px;color:#fff}
form{display:inline}button{font:inherit;border-radius:10px;padding:10px 18px;cursor:pointer;
border:1px solid #2a2f3a;background:transparent;color:#e5e7eb;margin-right:8px}
button.pay{background:#6366f1;border-color:#6366f1;color:#fff})";

// The body is inserted as markup; variable text in it must already have been through html_escape.
std::string page(std::string_view title, std::string_view body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         html_escape(title) + "</title><style>" + std::string(kStyle) +
         "</style></head><body><main>" + std::string(body) + "</main></body></html>\n";
}

}  // namespace

// Works in one pass, so the ampersands it adds are not escaped again: a<b & c becomes a&lt;b &amp;
// c. Calling it twice on the same text would show the entities themselves. Both quote marks are
// covered, so the result also fits inside quoted attributes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string checkout_page(const Checkout& checkout, const CreditPack& pack,
                          std::string_view email) {
  // Left unescaped, because page and notice_page escape the title themselves.
  std::string title = "Trevane checkout: " + std::string(pack.label) + " pack";
  // A settled checkout gets a notice without forms, so reloading the page offers no second
  // payment. Any state other than "paid" or "cancelled" shows both forms.
  if (checkout.state == "paid")
    return notice_page(title, "This checkout is complete; the credits are on your account.");
  if (checkout.state == "cancelled") return notice_page(title, "This checkout was cancelled.");
  // The id goes into the action attributes of both forms.
  std::string id = html_escape(checkout.id);
  std::string price = std::to_string(pack.price_usd);
  // The starter pack, for example, reads "Starter pack", "5 credits" and "$5".
  std::string body = "<h1>" + html_escape(pack.label) + " pack</h1><p>" +
                     std::to_string(pack.credits) + " credits for " + html_escape(email) +
                     "</p><div class=\"price\">$" + price +
                     "</div><p>Test checkout: no card is charged.</p>"
                     "<form method=\"post\" action=\"/checkout/" +
                     id + "/pay\"><button class=\"pay\" type=\"submit\">Pay $" + price +
                     "</button></form><form method=\"post\" action=\"/checkout/" + id +
                     "/cancel\"><button type=\"submit\">Cancel</button></form>";
  return page(title, body);
}

std::string notice_page(std::string_view title, std::string_view text) {
  // The heading needs its own escaping, since page escapes only the copy in the title element.
  return page(title, "<h1>" + html_escape(title) + "</h1><p>" + html_escape(text) + "</p>");
}

std::string gateway_timeout_page() {
  return "<!DOCTYPE html>\n<html><head><title>524: A timeout occurred</title></head><body>"
         "<h1>A timeout occurred</h1><p>The origin web server did not answer in time.</p>"
         "<p class=\"code\">error code: 524</p></body></html>\n";
}

}  // namespace trevane::standin
