#pragma once
// Helpers shared by the service-client tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"

namespace trevane::testing {

// A state whose services live at the given addresses.
std::shared_ptr<const AppState> state_with(
    const std::string& account_url, const std::string& kling_url = "",
    const std::string& fal_url = "", std::size_t max_reply_bytes = Settings{}.max_reply_bytes);

// What a command should answer: exactly `text`, or (with `prefix`) a text that begins so.
struct Expected {
  Expected(bool ok, std::string text, bool prefix = false)
      : ok(ok), text(std::move(text)), prefix(prefix) {}
  bool ok = false;
  std::string text;
  bool prefix = false;
};

// Compares an answer with what was expected, for EXPECT_TRUE with a readable message.
::testing::AssertionResult answers(const Answer& answer, const Expected& expected);

// A GenerationRequest argument with frame addresses and no optional fields.
nlohmann::json generation_request(const std::string& model = "kling");

}  // namespace trevane::testing
