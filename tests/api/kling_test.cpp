// Kling direct mode: the key pair, the signed token, submitting a task and polling it.
#include <gtest/gtest.h>

#include <chrono>

#include "api/kling/kling_auth.hpp"
#include "api_test_support.hpp"
#include "jwt_check.hpp"
#include "stand_ins.hpp"

namespace trevane::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

// Submitting and polling must both give this exact text for a bad key pair, so one constant serves
// the tests of both.
const std::string kCredentialsMessage =
    "Kling credentials must be supplied as \"access_key:secret_key\"";
// The default key of submit_args and poll_args. It splits into "AK-test" and "SK-test-secret", and
// the poll tests look for those two halves separately, so a change here must be made there too.
const std::string kKeyPair = "AK-test:SK-test-secret";

TEST(KlingCredentials, SplitAtTheFirstColonWithBothPartsNonEmpty) {
  // Pins the length so that an accidental edit of the constant shows up; the two inner quotes
  // count, the backslashes do not.
  EXPECT_EQ(kCredentialsMessage.size(), 61u);
  struct Case {
    std::string key_pair;
    std::string access, secret;  // both empty: refused
  };
  // Only the first colon divides, so "a:b:c" gives "a" and "b:c", and a secret may hold colons
  // while an access key cannot. Spaces are kept as part of the keys, and an empty half on either
  // side is refused.
  const std::vector<Case> cases = {
      {"ak:sk", "ak", "sk"}, {"a:b:c", "a", "b:c"}, {" ak : sk ", " ak ", " sk "},
      {"no-colon", "", ""},  {":sk", "", ""},       {"ak:", "", ""},
      {":", "", ""},         {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_pair);
    auto got = api::kling::split_kling_credentials(c.key_pair);
    // An empty access marks a refused case. That is unambiguous because no accepted pair has an
    // empty access half.
    if (c.access.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), kCredentialsMessage);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->access_key, c.access);
      EXPECT_EQ(got->secret_key, c.secret);
    }
  }
}

TEST(KlingJwt, MatchesAnIndependentHs256AtAKnownInstant) {
  // The expected claims follow from this instant: exp is 1700000000 + 1800 = 1700001800, and nbf
  // is 1700000000 - 5 = 1699999995. Change the instant and the literals below must change with it.
  const auto instant = system_clock::time_point(seconds(1'700'000'000));
  const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
  struct Case {
    std::string access, secret, claims;
  };
  // The 100-byte secret is longer than SHA-256's 64-byte block, so HMAC hashes it down before use,
  // a different path from the short keys. The access key with a quote checks that the issuer is
  // escaped as JSON.
  const std::vector<Case> cases = {
      {"AK-test", "SK-test-secret", R"({"exp":1700001800,"iss":"AK-test","nbf":1699999995})"},
      {"AK", std::string(100, 'k'), R"({"exp":1700001800,"iss":"AK","nbf":1699999995})"},
      {"a\"b", "s:e:c", R"({"exp":1700001800,"iss":"a\"b","nbf":1699999995})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    auto token = api::kling::build_kling_jwt(c.access, c.secret, instant);
    ASSERT_TRUE(token);
    // The whole token is compared as text, so the order of the claims and the absence of spaces
    // matter as much as their values. The claims must be written in alphabetical order here.
    const std::string input = header + "." + base64url(c.claims);
    EXPECT_EQ(*token, input + "." + hs256_signature(c.secret, input));
  }
}

TEST(KlingJwt, IsTheSameWithinOneSecondAndRefusesAClockBefore1970) {
  // The claims hold whole seconds, so 100 ms and 900 ms into the same second must give identical
  // tokens, while one full second later exp and nbf both move and the signature with them.
  const auto second = system_clock::time_point(seconds(1'700'000'000));
  auto early = api::kling::build_kling_jwt("ak", "sk", second + std::chrono::milliseconds(100));
  auto late = api::kling::build_kling_jwt("ak", "sk", second + std::chrono::milliseconds(900));
  auto next = api::kling::build_kling_jwt("ak", "sk", second + seconds(1));
  EXPECT_EQ(*early, *late);
  EXPECT_NE(*early, *next);

  // One second before the epoch is the nearest whole second that must be refused; the failure
  // comes back as an error value, not as a token with negative times.
  auto before = api::kling::build_kling_jwt("ak", "sk", system_clock::time_point(seconds(-1)));
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().starts_with("Clock error: ")) << before.error();
}

// The key pair travels beside the request here, under "apiKey"; poll_args puts it inside the
// request, under "api_key".
json submit_args(json request, const std::string& key = kKeyPair) {
  return {{"request", std::move(request)}, {"apiKey", key}};
}

// The exact JSON text expected after a successful submit. Both URLs are the same task address, and
// the field order is part of the comparison. The arguments are pasted in without escaping, so they
// must not contain quotes or backslashes.
std::string queued(const std::string& base, const std::string& task, const std::string& provider) {
  const std::string address = base + "/v1/videos/image2video/" + task;
  return R"({"type":"Queued","request_id":")" + task + R"(","status_url":")" + address +
         R"(","response_url":")" + address + R"(","provider":")" + provider + R"("})";
}

// An empty prompt is left out, but an empty negative_prompt is sent, and a null cfg_scale counts
// as absent. The model "kling" is sent as "kling-v1-6" and "kling-o3" as "kling-v2-1". The
// upper-case "DATA:" frame goes through unchanged, because only the lower-case prefix is refused.
TEST(KlingSubmit, SendsTheModelsNamesAndOnlyThePresentOptionalFields) {
  json full = generation_request("kling-o3");
  full["prompt"] = "";
  full["negative_prompt"] = "";
  full["cfg_scale"] = 0.5;
  full["duration"] = "10";
  json capital_data = generation_request();
  capital_data["first_frame_base64"] = "DATA:image/png;base64,AA";
  json negative_only = generation_request();
  negative_only["negative_prompt"] = "blur";
  negative_only["cfg_scale"] = nullptr;

  const std::vector<std::pair<json, std::string>> cases = {
      {generation_request(),
       R"({"aspect_ratio":"16:9","duration":"5","image":"https://frames.test/a.png","image_tail":"https://frames.test/b.png","mode":"pro","model_name":"kling-v1-6","prompt":"a slow dissolve"})"},
      {full,
       R"({"aspect_ratio":"16:9","cfg_scale":0.5,"duration":"10","image":"https://frames.test/a.png","image_tail":"https://frames.test/b.png","mode":"pro","model_name":"kling-v2-1","negative_prompt":""})"},
      {capital_data,
       R"({"aspect_ratio":"16:9","duration":"5","image":"DATA:image/png;base64,AA","image_tail":"https://frames.test/b.png","mode":"pro","model_name":"kling-v1-6","prompt":"a slow dissolve"})"},
      {negative_only,
       R"({"aspect_ratio":"16:9","duration":"5","image":"https://frames.test/a.png","image_tail":"https://frames.test/b.png","mode":"pro","model_name":"kling-v1-6","negative_prompt":"blur","prompt":"a slow dissolve"})"},
  };
  for (const auto& [request, body] : cases) {
    SCOPED_TRACE(request.dump());
    StandIn kling;
    kling.reply(200, R"({"code":0,"data":{"task_id":"t1"}})");
    auto answer = invoke(state_with("", kling.url()), "submit_generation", submit_args(request));
    // The provider in the answer is the model name the caller gave, not the model_name sent to the
    // service; polling later takes that same name.
    EXPECT_EQ(answer, (Answer{true, queued(kling.url(), "t1", request["model"])}));
    auto got = kling.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/v1/videos/image2video");
    // Compared as text, which fixes the alphabetical key order and the number format as well as
    // the values.
    EXPECT_EQ(got[0].body, body);
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  }
}

// Checks a bearer token the way Kling would: signature, issuer and validity window.
void expect_valid_token(const std::string& authorization, const std::string& access,
                        const std::string& secret) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
  // checks still run.
  ASSERT_TRUE(authorization.starts_with("Bearer "));
  // Skips the 7 characters of "Bearer ".
  auto parts = split_jwt(authorization.substr(7));
  EXPECT_EQ(parts.header, R"({"alg":"HS256","typ":"JWT"})");
  // Signs the text that arrived rather than a rebuilt one, so this check holds whatever the layout
  // of the JSON inside.
  EXPECT_EQ(parts.signature, hs256_signature(secret, parts.signing_input));
  auto claims = json::parse(parts.claims);
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims["iss"], access);
  const auto now = std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch());
  // 1800 seconds of validity after the moment of signing plus 5 seconds before it.
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["nbf"].get<std::int64_t>(), 1805);
  // nbf + 5 is the moment of signing. The clock is read here after the request was made, so the
  // signing time lies a little in the past; a gap of up to 5 seconds is accepted.
  EXPECT_NEAR(double(claims["nbf"].get<std::int64_t>() + 5), double(now.count()), 5.0);
}

TEST(KlingSubmit, SignsWithAFreshTokenAndSendsTheBearerBeforeTheContentType) {
  RawStandIn kling(raw_json_reply(R"({"data":{"task_id":"abc"}})"));
  auto answer = invoke(state_with("", kling.url()), "submit_generation",
                       submit_args(generation_request(), "AK-1:SK:with:colons"));
  EXPECT_EQ(answer, (Answer{true, queued(kling.url(), "abc", "kling")}));
  auto lines = kling.header_lines();
  auto authorization = std::find_if(lines.begin(), lines.end(),
                                    [](const auto& l) { return l.starts_with("Authorization: "); });
  auto content_type = std::find(lines.begin(), lines.end(), "Content-Type: application/json");
  // Both must be found before they are compared or dereferenced: a missing Authorization line
  // would leave an end iterator for the last check to read through.
  ASSERT_NE(authorization, lines.end());
  ASSERT_NE(content_type, lines.end());
  EXPECT_LT(authorization, content_type);
  // Skips the 15 characters of "Authorization: ". The secret expected here still has its colons,
  // which shows that the pair was cut at the first one only.
  expect_valid_token(authorization->substr(15), "AK-1", "SK:with:colons");
}

// Several inputs are wrong in two ways at once, and the message shows which check comes first: the
// model, then the key pair, then the frames. "fal" with "no-colon" reports the model, and a data
// URI with "access:" reports the credentials.
TEST(KlingSubmit, RefusesBadInputInOrderBeforeSendingAnything) {
  json capital = generation_request("Kling");
  json data_first = generation_request();
  data_first["first_frame_base64"] = "data:image/png;base64,iVBOR";
  json data_last = generation_request("kling-o3");
  // A bare prefix with nothing after it is enough to be refused, and the last frame is checked as
  // well as the first.
  data_last["last_frame_base64"] = "data:";
  const std::string data_uri_message =
      "Dev-mode Kling requires pre-uploaded frame URLs; data URIs not supported";
  const std::vector<std::tuple<json, std::string, std::string>> cases = {
      {capital, kKeyPair, "Unknown model: Kling"},
      {generation_request("fal"), "no-colon", "Unknown model: fal"},
      {generation_request(), "no-colon", kCredentialsMessage},
      {generation_request(), ":secret", kCredentialsMessage},
      {data_first, "access:", kCredentialsMessage},
      {data_first, kKeyPair, data_uri_message},
      {data_last, kKeyPair, data_uri_message},
  };
  for (const auto& [request, key, message] : cases) {
    SCOPED_TRACE(message);
    // No reply is scripted, since no request may arrive; one that did would be recorded and fail
    // the check below.
    StandIn kling;
    auto answer =
        invoke(state_with("", kling.url()), "submit_generation", submit_args(request, key));
    EXPECT_EQ(answer, (Answer{false, message}));
    EXPECT_TRUE(kling.received().empty());
  }
}

TEST(KlingSubmit, ReadsTheReplyCodeStatusAndTaskId) {
  struct Case {
    std::string label;
    Scripted reply;
    std::optional<std::string> task;  // answered Queued with this id
    Expected failure;
  };
  // Only a non-zero integer code counts as an error: 0.0, 2.5, the text "7" and
  // 9223372036854775808, one above the largest signed 64-bit value, all let the task id through.
  // The body is parsed before the status is judged, so HTML on a 500 is a parse failure, while 429
  // with code 0 is an API error. A message that is missing or not text becomes "Unknown Kling
  // error", but an empty one is kept as it is.
  const std::vector<Case> cases = {
      {"no code", {200, R"({"data":{"task_id":"abc"}})"}, "abc", {false, ""}},
      {"empty task id", {200, R"({"code":0,"data":{"task_id":""}})"}, "", {false, ""}},
      {"code 0.0", {200, R"({"code":0.0,"data":{"task_id":"f"}})"}, "f", {false, ""}},
      {"code 2.5", {200, R"({"code":2.5,"data":{"task_id":"f"}})"}, "f", {false, ""}},
      {"code text", {200, R"({"code":"7","data":{"task_id":"f"}})"}, "f", {false, ""}},
      {"code above i64",
       {200, R"({"code":9223372036854775808,"data":{"task_id":"f"}})"},
       "f",
       {false, ""}},
      {"non-zero code on 200",
       {200, R"({"code":1201,"message":"Invalid image"})"},
       std::nullopt,
       {false, "Kling API error (200 OK): Invalid image"}},
      {"negative code",
       {200, R"({"code":-1,"message":""})"},
       std::nullopt,
       {false, "Kling API error (200 OK): "}},
      {"429 code 0 no message",
       {429, R"({"code":0})"},
       std::nullopt,
       {false, "Kling API error (429 Too Many Requests): Unknown Kling error"}},
      {"401 message number",
       {401, R"({"code":1000,"message":5})"},
       std::nullopt,
       {false, "Kling API error (401 Unauthorized): Unknown Kling error"}},
      {"status without phrase",
       {599, R"({"message":"odd"})"},
       std::nullopt,
       {false, "Kling API error (599 <unknown status code>): odd"}},
      {"task id number",
       {200, R"({"code":0,"data":{"task_id":5}})"},
       std::nullopt,
       {false, R"(Kling response missing task_id: {"code":0,"data":{"task_id":5}})"}},
      {"data not object",
       {200, R"({"data":["x"]})"},
       std::nullopt,
       {false, R"(Kling response missing task_id: {"data":["x"]})"}},
      {"reply is array", {200, "[]"}, std::nullopt, {false, "Kling response missing task_id: []"}},
      {"HTML on 500",
       {500, "<html>oops</html>", "text/html"},
       std::nullopt,
       {false, "Failed to parse Kling response: ", true}},
      {"HTML on 200",
       {200, "<!DOCTYPE html>", "text/html"},
       std::nullopt,
       {false, "Failed to parse Kling response: ", true}},
      {"empty body", {200, ""}, std::nullopt, {false, "Failed to parse Kling response: ", true}},
      {"body broken off",
       {200, R"({"data":{"task_id":"abc"}})", "application/json", 4},
       std::nullopt,
       {false, "Failed to parse Kling response: error reading response body: ", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandIn kling;
    kling.reply(c.reply);
    auto answer = invoke(state_with("", kling.url()), "submit_generation",
                         submit_args(generation_request("kling-o3")));
    // Presence of the optional decides, not its content: the "empty task id" case expects a Queued
    // answer with an empty id.
    if (c.task) {
      EXPECT_EQ(answer, (Answer{true, queued(kling.url(), *c.task, "kling-o3")}));
    } else {
      EXPECT_TRUE(answers(answer, c.failure));
    }
  }
}

TEST(KlingSubmit, SendFailuresKeepTheKeysOut) {
  // The error text includes the full request address, so the failure is also searched for the
  // secret half of the key pair.
  const std::string base = refused_url();
  auto answer = invoke(state_with("", base), "submit_generation",
                       submit_args(generation_request(), "AK-visible:SK-hidden"));
  EXPECT_TRUE(answers(answer, {false,
                               "Kling submit failed: error sending request for url (" + base +
                                   "/v1/videos/image2video): ",
                               true}));
  EXPECT_EQ(answer.payload.find("SK-hidden"), std::string::npos);

  // A server that takes the connection but sends nothing counts as a failed send. It differs from
  // the "empty body" case above, where a complete reply arrived and parsing failed.
  RawStandIn hangs_up("");
  EXPECT_TRUE(answers(invoke(state_with("", hangs_up.url()), "submit_generation",
                             submit_args(generation_request())),
                      {false, "Kling submit failed: ", true}));
}

json poll_args(const std::string& provider, const std::string& status_url,
               const std::string& response_url, const std::string& key = kKeyPair) {
  return {{"request",
           {{"provider", provider},
            {"status_url", status_url},
            {"response_url", response_url},
            {"api_key", key}}}};
}

// An absent value prints as null and an empty one as "", a difference the poll cases rely on: a
// finished task without a usable video has "" as its URL, not null.
std::string poll_result(const std::string& status, const std::optional<std::string>& video,
                        const std::optional<std::string>& error) {
  auto text = [](const std::optional<std::string>& v) { return v ? json(*v).dump() : "null"; };
  return R"({"status":)" + json(status).dump() + R"(,"video_url":)" + text(video) + R"(,"error":)" +
         text(error) + "}";
}

TEST(KlingPoll, AsksTheTaskAddressWithOnlyTheBearer) {
  StandIn kling;
  kling.reply(200, R"({"data":{"task_status":"processing"}})");
  auto state = state_with("", kling.url());
  const std::string elsewhere = kling.url() + "/custom/task/77?x=1";
  // A bare response_url is taken as a task id and appended to the submit path; a full URL is asked
  // as it stands. The query does not show in the expected path because httplib splits it off. The
  // status_url points elsewhere and must not be used.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"kling", "abc", "/v1/videos/image2video/abc"},
      {"kling-o3", elsewhere, "/custom/task/77"},
  };
  for (const auto& [provider, response_url, path] : cases) {
    SCOPED_TRACE(response_url);
    auto answer =
        invoke(state, "poll_status", poll_args(provider, "https://ignored.test/s", response_url));
    EXPECT_EQ(answer, (Answer{true, poll_result("PROCESSING", std::nullopt, std::nullopt)}));
    auto got = kling.received().back();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, path);
    EXPECT_EQ(got.body, "");
    EXPECT_FALSE(got.has_header("Content-Type"));
    expect_valid_token(got.header("Authorization"), "AK-test", "SK-test-secret");
  }
}

// Each of these cases is a successful call, even when the task failed: the failure goes into the
// status and error fields of the result.
TEST(KlingPoll, TurnsTheTaskStateIntoAPollResult) {
  struct Case {
    std::string label;
    Scripted reply;
    std::string status;
    std::optional<std::string> video, error;
  };
  // "succeed" becomes COMPLETED with the first video's URL, and "failed" becomes FAILED with a
  // message. Other words are upper-cased and passed on, so "Succeed" gives SUCCEED without a video
  // field. A missing or non-text status gives UNKNOWN. A non-zero code means FAILED even on 200,
  // while a 500 with code 0 does not.
  const std::vector<Case> cases = {
      {"succeed with video",
       {200,
        R"({"data":{"task_status":"succeed","task_result":{"videos":[{"url":"https://v.test/1.mp4"},{"url":"x"}]}}})"},
       "COMPLETED",
       "https://v.test/1.mp4",
       std::nullopt},
      {"succeed without videos",
       {200, R"({"data":{"task_status":"succeed","task_result":{"videos":[]}}})"},
       "COMPLETED",
       "",
       std::nullopt},
      {"succeed url number",
       {200, R"({"data":{"task_status":"succeed","task_result":{"videos":[{"url":1}]}}})"},
       "COMPLETED",
       "",
       std::nullopt},
      {"failed with message",
       {200, R"({"data":{"task_status":"failed","task_status_msg":"Risk control"}})"},
       "FAILED",
       std::nullopt,
       "Risk control"},
      {"failed without message",
       {200, R"({"data":{"task_status":"failed"}})"},
       "FAILED",
       std::nullopt,
       "Generation failed"},
      {"non-zero code on 401",
       {401, R"({"code":1004,"message":"Auth failed"})"},
       "FAILED",
       std::nullopt,
       "Auth failed"},
      {"non-zero code no message",
       {200, R"({"code":5})"},
       "FAILED",
       std::nullopt,
       "Unknown Kling error"},
      {"processing",
       {200, R"({"code":0,"data":{"task_status":"processing"}})"},
       "PROCESSING",
       std::nullopt,
       std::nullopt},
      {"capital Succeed",
       {200, R"({"data":{"task_status":"Succeed"}})"},
       "SUCCEED",
       std::nullopt,
       std::nullopt},
      {"full case mapping",
       {200, "{\"data\":{\"task_status\":\"gro\u00dfe\"}}"},
       "GROSSE",
       std::nullopt,
       std::nullopt},
      {"no task status", {500, R"({"code":0})"}, "UNKNOWN", std::nullopt, std::nullopt},
      {"status number",
       {200, R"({"data":{"task_status":3}})"},
       "UNKNOWN",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandIn kling;
    kling.reply(c.reply);
    auto answer = invoke(state_with("", kling.url()), "poll_status", poll_args("kling", "", "t"));
    EXPECT_EQ(answer, (Answer{true, poll_result(c.status, c.video, c.error)}));
  }
}

TEST(KlingPoll, FailsOnlyForBadInputOrNoReadableReply) {
  StandIn html;
  html.reply(502, "<html>Bad gateway</html>", "text/html");
  StandIn cut;
  // Three bytes of the body arrive before the connection breaks, so this must be reported as a
  // read error and not as bad JSON.
  cut.reply(Scripted(200, R"({"data":{"task_status":"succeed"}})", "application/json", 3));
  StandIn endless;
  // Spaces are valid before a JSON value, so the content never gives a reason to stop; only the
  // size limit ends the read. With pieces of 65,536 bytes, 16 make exactly 1 MiB and the next one
  // goes over it.
  endless.reply(Scripted::without_end(200, std::string(65'536, ' ')));
  const std::string refused = refused_url();
  struct Case {
    std::string label, base, provider, key;
    Expected expected;
  };
  // The first three cases point at a working server on purpose: a wrong provider or key pair must
  // be refused before anything is sent, which the count at the end confirms.
  const std::vector<Case> cases = {
      {"capital provider", html.url(), "Kling", kKeyPair, {false, "Unknown provider: Kling"}},
      {"fal is no provider", html.url(), "fal", kKeyPair, {false, "Unknown provider: fal"}},
      {"bad key pair", html.url(), "kling", "AK-only", {false, kCredentialsMessage}},
      {"HTML reply",
       html.url(),
       "kling",
       kKeyPair,
       {false, "Failed to parse Kling poll response: ", true}},
      {"broken body",
       cut.url(),
       "kling",
       kKeyPair,
       {false, "Failed to parse Kling poll response: error reading response body: ", true}},
      {"endless body",
       endless.url(),
       "kling",
       kKeyPair,
       {false, "Failed to parse Kling poll response: reply too large (more than 1 MiB)"}},
      {"refused",
       refused,
       "kling",
       kKeyPair,
       {false, "Kling poll failed: error sending request for url (" + refused, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // 1 << 20 is the reply limit in bytes that the "endless body" case runs into.
    auto answer = invoke(state_with("", c.base, "", 1 << 20), "poll_status",
                         poll_args(c.provider, "", "t", c.key));
    EXPECT_TRUE(answers(answer, c.expected));
    EXPECT_EQ(answer.payload.find("SK-test-secret"), std::string::npos);
  }
  EXPECT_EQ(html.received().size(), 1u);  // only the "HTML reply" case reached it
}

}  // namespace
}  // namespace trevane::testing
