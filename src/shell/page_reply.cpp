/*
 * Carries one answer from the thread that gives it to the main loop. Copies of a PageReply share
 * one Pending, whose atomic flag lets the first answer through; that answer travels in a
 * heap-allocated Answer to deliver, which hands it to WebKit and frees it.
 */
#include "shell/page_reply.hpp"

#include <atomic>

namespace trevane::shell {

namespace {

struct Answer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool ok;
  std::string payload;
};

gboolean deliver(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->ok) {
    // The result crosses as JSON text; the injected script parses it.
    JSCValue* value = jsc_value_new_string(answer->context, answer->payload.c_str());
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(answer->reply, answer->payload.c_str());
  }
  webkit_script_message_reply_unref(answer->reply);
  g_object_unref(answer->context);
  delete answer;
  return G_SOURCE_REMOVE;
}

void post(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string payload) {
  // On a thread that owns the default main context deliver runs before this returns; otherwise it
  // is queued there.
  g_main_context_invoke(nullptr, deliver, new Answer{reply, context, ok, std::move(payload)});
}

}  // namespace

struct PageReply::Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  // Nothing is unreferenced here: the flag allows one post, from operator() or from this
  // destructor, and deliver then gives up both references.
  ~Pending() {
    if (!answered.exchange(true)) post(reply, context, false, "The call ended without an answer");
  }
};

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : pending_(std::make_shared<Pending>(webkit_script_message_reply_ref(reply),
                                         static_cast<JSCContext*>(g_object_ref(context)))) {}

void PageReply::operator()(bool ok, std::string payload) const {
  if (pending_->answered.exchange(true)) return;
  post(pending_->reply, pending_->context, ok, std::move(payload));
}

}  // namespace trevane::shell
