#include "api_test_support.hpp"

#include <gtest/gtest.h>

namespace trevane::testing {

std::shared_ptr<const AppState> state_with(const std::string& account_url,
                                           const std::string& kling_url, const std::string& fal_url,
                                           std::size_t max_reply_bytes) {
  // Starts from the compiled-in settings, so a setting not assigned below keeps its built-in
  // value. An address left empty by the caller still replaces the built-in one.
  Settings settings = Settings::compiled_in();
  settings.account_service_url = account_url;
  settings.kling_api_url = kling_url;
  settings.fal_queue_url = fal_url;
  settings.max_reply_bytes = max_reply_bytes;
  return make_state(std::move(settings));
}

::testing::AssertionResult answers(const Answer& answer, const Expected& expected) {
  bool text_matches =
      expected.prefix ? answer.payload.starts_with(expected.text) : answer.payload == expected.text;
  if (answer.ok == expected.ok && text_matches) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "answered " << (answer.ok ? "ok" : "error") << " [" << answer.payload << "], wanted "
         << (expected.ok ? "ok" : "error") << (expected.prefix ? " beginning [" : " [")
         << expected.text << "]";
}

nlohmann::json generation_request(const std::string& model) {
  return {{"model", model},
          {"first_frame_base64", "https://frames.test/a.png"},
          {"last_frame_base64", "https://frames.test/b.png"},
          {"prompt", "a slow dissolve"},
          {"duration", "5"},
          {"aspect_ratio", "16:9"}};
}

}  // namespace trevane::testing
