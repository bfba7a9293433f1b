#pragma once
// The stand-in's HTML: the checkout page opened in the browser, its notices, and the error
// page of a proxy that gave up waiting.
#include <string>
#include <string_view>

#include "pricing.hpp"
#include "store.hpp"

namespace trevane::standin {

std::string html_escape(std::string_view text);

// The checkout of one pack: pay or cancel (both POST forms on this page).
std::string checkout_page(const Checkout& checkout, const CreditPack& pack, std::string_view email);

// A short page with a heading and one line of text.
std::string notice_page(std::string_view title, std::string_view text);

// What a proxy in front of the service answers when the service took too long.
std::string gateway_timeout_page();

}  // namespace trevane::standin
