#pragma once
// The answer to one call of the page. It may be given from any thread; it reaches the page on the
// main loop, where the web view lives.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace trevane::shell {

class PageReply {
 public:
  // Takes its own reference to `reply`.
  explicit PageReply(WebKitScriptMessageReply* reply, JSCContext* context);

  // ok: `payload` is the result as JSON text; otherwise the plain error text.
  // Only the first answer counts; a reply dropped unanswered rejects the call.
  void operator()(bool ok, std::string payload) const;
  void resolve(std::string json_text) const { (*this)(true, std::move(json_text)); }
  void reject(std::string text) const { (*this)(false, std::move(text)); }

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

}  // namespace trevane::shell
