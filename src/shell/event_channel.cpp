#include "shell/event_channel.hpp"

namespace trevane::shell {

using nlohmann::json;

bool EventChannel::has_listener(const std::string& event) const {
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

void EventChannel::listen(std::int64_t id, std::string event) {
  const bool first_link_listener = event == kDeepLinkEvent && !has_listener(event);
  listeners_[id] = std::move(event);
  if (first_link_listener && !held_links_.empty()) {
    auto held = std::move(held_links_);
    held_links_.clear();
    // The page acts on one link per event, so starts are never merged.
    for (const auto& links : held) emit(kDeepLinkEvent, links);
  }
}

void EventChannel::unlisten(std::int64_t id) {
  listeners_.erase(id);
}

void EventChannel::emit(const std::string& event, const json& payload) {
  if (!view_) return;
  // JSON is a JavaScript expression; non-ASCII is escaped so no text can end the script early.
  const std::string script = "window.__TREVANE__&&window.__TREVANE__.emit(" +
                             json(event).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
                             payload.dump(-1, ' ', true, json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void EventChannel::deliver_links(std::vector<std::string> urls) {
  if (urls.empty()) return;
  if (has_listener(kDeepLinkEvent)) {
    emit(kDeepLinkEvent, urls);
    return;
  }
  held_links_.push_back(std::move(urls));
}

}  // namespace trevane::shell
