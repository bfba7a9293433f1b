/*
 * Checks the readers that turn parsed JSON into request records and the writers that turn results
 * into JSON text. Each reader takes an object, matched by member name, or an array, matched by
 * position, and gives a record or an exact error message. The cases start from a complete request
 * and change one thing at a time or a few, so that the message can be traced to the change. The
 * writers are compared as whole strings, because the order of the keys counts.
 */
#include <gtest/gtest.h>

#include "json/records.hpp"

namespace trevane {
namespace {

using nlohmann::json;

// Holds the six required members and neither of the optional ones. Each call builds a new value,
// so a test may change its copy freely.
json full_request() {
  return {{"model", "m"},  {"first_frame_base64", "a"}, {"last_frame_base64", "b"},
          {"prompt", "p"}, {"duration", "5"},           {"aspect_ratio", "16:9"}};
}

TEST(GenerationRequestReader, OptionalFieldsAbsentOrNull) {
  // Leaving the optional members out and setting them to null must read the same. The empty object
  // stands for the first case, as update() then adds nothing.
  for (json extra : {json::object(), json{{"negative_prompt", nullptr}, {"cfg_scale", nullptr}}}) {
    json value = full_request();
    value.update(extra);
    auto r = generation_request_from_value(value);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->model, "m");
    EXPECT_EQ(r->aspect_ratio, "16:9");
    EXPECT_FALSE(r->negative_prompt);
    EXPECT_FALSE(r->cfg_scale);
  }
}

TEST(GenerationRequestReader, CfgScaleKinds) {
  struct Case {
    json value;
    std::optional<double> read;
    std::string error;
  };
  // Whole numbers are widened to double and a negative one is accepted, but nothing is converted
  // from another kind: the string "0.5" is refused although it spells a number.
  const std::vector<Case> cases = {
      {1, 1.0, ""},
      {-2, -2.0, ""},
      {0.5, 0.5, ""},
      {"0.5", std::nullopt, "invalid type: string \"0.5\", expected f64"},
      {true, std::nullopt, "invalid type: boolean `true`, expected f64"},
      {json::array(), std::nullopt, "invalid type: sequence, expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    json value = full_request();
    value["cfg_scale"] = c.value;
    auto r = generation_request_from_value(value);
    // An empty error text marks a case that must be read.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->cfg_scale, c.read);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(GenerationRequestReader, MapFormErrors) {
  struct Case {
    json value;
    std::string error;
  };
  json extra_member = full_request();
  extra_member["seed"] = json::object();  // unknown members are never looked at
  // Member names are matched by case, so "Model" counts as unknown and the required member is
  // reported missing.
  json wrong_case = full_request();
  wrong_case.erase("model");
  wrong_case["Model"] = "m";
  json no_prompt_no_model = full_request();
  no_prompt_no_model.erase("prompt");
  no_prompt_no_model.erase("model");
  json two_wrong = full_request();
  two_wrong["prompt"] = 1;
  two_wrong["aspect_ratio"] = 2;  // visited first: keys in ascending order
  // A member of the wrong kind is reported before any missing one: the object that holds only
  // negative_prompt lacks all six required members, yet the error is about the 3. When several are
  // missing, just one is named.
  const std::vector<Case> cases = {
      {extra_member, ""},
      {wrong_case, "missing field `model`"},
      {no_prompt_no_model, "missing field `model`"},
      {two_wrong, "invalid type: integer `2`, expected a string"},
      {json{{"negative_prompt", 3}}, "invalid type: integer `3`, expected a string"},
      {nullptr, "invalid type: null, expected struct GenerationRequest"},
      {"text", "invalid type: string \"text\", expected struct GenerationRequest"},
      {7, "invalid type: integer `7`, expected struct GenerationRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = generation_request_from_value(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(GenerationRequestReader, SequenceForm) {
  // As an object these six values would be enough. In an array the optional ones need their places
  // too, so eight adds a null for negative_prompt and a 2 for cfg_scale.
  json six = {"m", "a", "b", "p", "5", "16:9"};
  json eight = six;
  eight.push_back(nullptr);
  eight.push_back(2);
  json nine = eight;
  nine.push_back("extra");
  json bad_kind = eight;
  bad_kind[2] = false;

  auto ok = generation_request_from_value(eight);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->last_frame_base64, "b");
  EXPECT_EQ(ok->cfg_scale, 2.0);
  EXPECT_FALSE(ok->negative_prompt);

  EXPECT_EQ(generation_request_from_value(six).error(),
            "invalid length 6, expected struct GenerationRequest with 8 elements");
  // Too many elements give a different message from too few, one that does not name the record.
  EXPECT_EQ(generation_request_from_value(nine).error(),
            "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(generation_request_from_value(bad_kind).error(),
            "invalid type: boolean `false`, expected a string");
}

TEST(DirectModeRequestReaders, BothFormsAndTheirTexts) {
  json poll = {{"provider", "kling"}, {"status_url", "s"}, {"response_url", "r"}, {"api_key", "k"}};
  auto p = poll_request_from_value(poll);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->response_url, "r");
  auto u = upscale_request_from_value(json{"v", "u", "2k", "k"});
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->target, "2k");

  // Braces around one string make an array of one element. An empty array needs json::array(),
  // since json{} is null.
  EXPECT_EQ(upscale_request_from_value(json{"v"}).error(),
            "invalid length 1, expected struct UpscaleRequest with 4 elements");
  EXPECT_EQ(poll_request_from_value(json::array()).error(),
            "invalid length 0, expected struct PollRequest with 4 elements");
  poll.erase("api_key");
  EXPECT_EQ(poll_request_from_value(poll).error(), "missing field `api_key`");
  EXPECT_EQ(upscale_request_from_value(true).error(),
            "invalid type: boolean `true`, expected struct UpscaleRequest");
}

// The keys come in a fixed order that is not alphabetical, "type" before "request_id" for example.
// A nlohmann::json object would sort them, so building one and dumping it would fail here.
TEST(ResultWriters, DeclarationOrderEveryKeyPresent) {
  EXPECT_EQ(extracted_frames_to_json({"/a/frame_a_last.png", "/b", "data:x", "data:\"y\""}),
            R"({"first_frame_path":"/a/frame_a_last.png","last_frame_path":"/b",)"
            R"("first_frame_base64":"data:x","last_frame_base64":"data:\"y\""})");
  EXPECT_EQ(stored_credentials_to_json({}), R"({"auth_token":null,"fal_key":null})");
  EXPECT_EQ(stored_credentials_to_json({"t\n", std::nullopt}),
            R"({"auth_token":"t\n","fal_key":null})");
  EXPECT_EQ(poll_result_to_json({"IN_PROGRESS", std::nullopt, std::nullopt}),
            R"({"status":"IN_PROGRESS","video_url":null,"error":null})");
  // An empty string stays "" and is kept apart from an absent value, which is written as null.
  EXPECT_EQ(poll_result_to_json({"COMPLETED", "", std::nullopt}),
            R"({"status":"COMPLETED","video_url":"","error":null})");
  EXPECT_EQ(submit_response_to_json(QueueResponse{"id", "s", "r", "fal"}),
            R"({"type":"Queued","request_id":"id","status_url":"s","response_url":"r",)"
            R"("provider":"fal"})");
  EXPECT_EQ(submit_response_to_json(DirectResult{"v", "kling"}),
            R"({"type":"Direct","video_url":"v","provider":"kling"})");
  // Whatever a writer produces is JSON that reads back to the same texts.
  auto back = json::parse(poll_result_to_json({"ü\x01", "é", "\\"}));
  // The byte 0x01 survives only if the writer escapes it, because json::parse refuses raw control
  // characters inside a string.
  EXPECT_EQ(back["status"], "ü\x01");
  EXPECT_EQ(back["error"], "\\");
}

}  // namespace
}  // namespace trevane
