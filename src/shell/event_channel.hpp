#pragma once
// Events from the shell to the page, and the page's subscriptions to them. Deep links that arrive
// while the page has no subscriber are held and delivered, once, to the first subscription: each
// start's links as an event of their own, in the order the starts came.
// Main thread only.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trevane::shell {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";
inline constexpr const char* kDragDropEvent = "trevane://drag-drop";

class EventChannel {
 public:
  void attach(WebKitWebView* view) { view_ = view; }

  // A subscription of the page, under the id its bridge chose.
  void listen(std::int64_t id, std::string event);
  void unlisten(std::int64_t id);
  // A new document starts: its subscriptions begin afresh.
  void reset() { listeners_.clear(); }

  // Calls the page's handlers of `event` with `payload`.
  void emit(const std::string& event, const nlohmann::json& payload);

  // One delivery of deep links (the links of one start of the application): one event now, or
  // held as one event until the page subscribes.
  void deliver_links(std::vector<std::string> urls);

 private:
  bool has_listener(const std::string& event) const;

  WebKitWebView* view_ = nullptr;
  std::map<std::int64_t, std::string> listeners_;
  std::vector<std::vector<std::string>> held_links_;  // one entry per start, oldest first
};

}  // namespace trevane::shell
