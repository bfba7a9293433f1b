// fal direct mode: submitting to an upscaler and following a queued request.
#include <gtest/gtest.h>

#include "api/fal/fal_client.hpp"
#include "api_test_support.hpp"
#include "stand_ins.hpp"

namespace trevane::testing {
namespace {

using nlohmann::json;

// The command takes one argument named request, so the fields sit one level down. The default key
// is a plain header value; tests of unusual keys pass their own.
json upscale_args(const std::string& upscaler, const std::string& key = "fal-key-1",
                  const std::string& target = "4k") {
  return {{"request",
           {{"video_url", "https://v.test/t.mp4"},
            {"upscaler", upscaler},
            {"target", target},
            {"api_key", key}}}};
}

std::string direct(const std::string& url, const std::string& provider) {
  // Written out by hand because json objects sort their keys: a dumped object would begin with
  // provider, while the answer must begin with type. The address goes through dump for its quotes
  // and escapes; the provider is pasted in as it is and so must need no escaping.
  return R"({"type":"Direct","video_url":)" + json(url).dump() + R"(,"provider":")" + provider +
         R"("})";
}

TEST(FalSubmit, PostsToTheUpscalersModelPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"topaz", "/fal-ai/topaz/video"},
      {"crystal", "/fal-ai/creative-upscaler/video"},
      {"bytedance", "/fal-ai/bytedance-video-upscaler"},
      {"realesrgan", "/fal-ai/realesrgan/video"},
  };
  // The provider in the answer is the upscaler name from the request, not the model path it was
  // sent to.
  for (const auto& [upscaler, path] : cases) {
    SCOPED_TRACE(upscaler);
    StandIn fal;
    fal.reply(200, R"({"url":"https://v.test/up.mp4"})");
    auto answer = invoke(state_with("", "", fal.url()), "submit_upscale", upscale_args(upscaler));
    EXPECT_EQ(answer, (Answer{true, direct("https://v.test/up.mp4", upscaler)}));
    auto got = fal.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, path);
    // The target argument travels as target_resolution. The upscaler shows only in the path and
    // the key only in the Authorization header, so neither belongs in the body.
    EXPECT_EQ(got[0].body, R"({"target_resolution":"4k","video_url":"https://v.test/t.mp4"})");
    EXPECT_EQ(got[0].header("Authorization"), "Key fal-key-1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  }
}

TEST(FalSubmit, SendsExactlyTheTwoHeadersInOrderEvenWithAnEmptyKey) {
  // First checks the header list itself, then the lines on the wire. An empty key still yields the
  // value "Key " with its trailing blank.
  auto headers = api::fal::fal_headers("");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "Authorization");
  EXPECT_EQ(headers[0].value, "Key ");
  EXPECT_EQ(headers[1].name, "Content-Type");
  EXPECT_EQ(headers[1].value, "application/json");

  RawStandIn fal(raw_json_reply(R"({"request_id":"r1"})"));
  // The target is no known resolution on purpose: it must reach the body unchanged, not be checked
  // against a list.
  auto answer = invoke(state_with("", "", fal.url()), "submit_upscale",
                       upscale_args("topaz", "", "whatever-8k"));
  EXPECT_TRUE(answer.ok) << answer.payload;
  auto lines = fal.header_lines();
  auto authorization = std::find(lines.begin(), lines.end(), "Authorization: Key ");
  auto content_type = std::find(lines.begin(), lines.end(), "Content-Type: application/json");
  ASSERT_NE(authorization, lines.end());
  ASSERT_NE(content_type, lines.end());
  // Both iterators point into the same vector, so the smaller one is the line that arrived first.
  // The two assertions above make sure that neither is the end iterator.
  EXPECT_LT(authorization, content_type);
  EXPECT_EQ(fal.bodies().at(0),
            R"({"target_resolution":"whatever-8k","video_url":"https://v.test/t.mp4"})");
}

TEST(FalSubmit, RefusesBeforeSendingAnUnknownUpscalerOrAKeyThatIsNoHeaderValue) {
  // Upscaler names match by exact case, and a model path is not accepted in place of a name. The
  // last three keys hold a control character; the line break in the first of them would otherwise
  // start a second header, X-Other.
  const std::vector<std::tuple<std::string, std::string, Expected>> cases = {
      {"Topaz", "fal-key-1", {false, "Unknown upscaler: Topaz"}},
      {"fal-ai/topaz/video", "fal-key-1", {false, "Unknown upscaler: fal-ai/topaz/video"}},
      {"topaz", "secret-fal\nX-Other: 1", {false, "Upscale submit failed: ", true}},
      {"topaz", "secret-fal\x7F", {false, "Upscale submit failed: ", true}},
      {"topaz", "secret-fal\x1B", {false, "Upscale submit failed: ", true}},
  };
  for (const auto& [upscaler, key, expected] : cases) {
    SCOPED_TRACE(upscaler);
    StandIn fal;
    auto answer =
        invoke(state_with("", "", fal.url()), "submit_upscale", upscale_args(upscaler, key));
    EXPECT_TRUE(answers(answer, expected));
    // "secret-fal" begins each of the refused keys, so this one search shows that the error text
    // doesn't repeat any of them.
    EXPECT_EQ(answer.payload.find("secret-fal"), std::string::npos);
    // No reply is scripted either: the refusal has to come before a connection carries a request.
    EXPECT_TRUE(fal.received().empty());
  }
}

TEST(FalSubmit, ReadsDirectAndQueuedRepliesAndFailsOnAnyOther) {
  const std::string unexpected = "Unexpected response from fal: ";
  struct Case {
    std::string label;
    Scripted reply;
    Expected expected;
  };
  // The rows fix the order of the decisions. A reply with a string request_id is queued even if it
  // also has a url, and a request_id that is null fails even beside a usable url. Without
  // request_id, a string url wins, and a url of another type, such as 5, gives way to video.url.
  // Status or response addresses that are absent or not strings become empty. The body is parsed
  // before the HTTP status is judged: the 422 with JSON reports its status, while the 500 with
  // HTML is a parse failure.
  const std::vector<Case> cases = {
      {"top-level url",
       {200, R"({"url":"https://v.test/a.mp4"})"},
       {true, direct("https://v.test/a.mp4", "crystal")}},
      {"url with null request_id",
       {200, R"({"request_id":null,"url":"https://v.test/a.mp4"})"},
       {false, unexpected + R"({"request_id":null,"url":"https://v.test/a.mp4"})"}},
      {"video url beside a number url",
       {201, R"({"url":5,"video":{"url":"https://v.test/b.mp4"}})"},
       {true, direct("https://v.test/b.mp4", "crystal")}},
      {"queued",
       {200,
        R"({"request_id":"r1","response_url":"https://q.test/r1","status_url":"https://q.test/r1/status"})"},
       {true,
        R"({"type":"Queued","request_id":"r1","status_url":"https://q.test/r1/status","response_url":"https://q.test/r1","provider":"crystal"})"}},
      {"queued beats url",
       {200, R"({"request_id":"r2","url":"https://v.test/a.mp4"})"},
       {true,
        R"({"type":"Queued","request_id":"r2","status_url":"","response_url":"","provider":"crystal"})"}},
      {"status url number",
       {200, R"({"request_id":"r3","response_url":"x","status_url":7})"},
       {true,
        R"({"type":"Queued","request_id":"r3","status_url":"","response_url":"x","provider":"crystal"})"}},
      {"null request_id",
       {200, R"({"request_id":null})"},
       {false, unexpected + R"({"request_id":null})"}},
      {"array",
       {200, R"(["https://v.test/a.mp4"])"},
       {false, unexpected + R"(["https://v.test/a.mp4"])"}},
      {"string",
       {200, R"("https://v.test/a.mp4")"},
       {false, unexpected + R"("https://v.test/a.mp4")"}},
      {"422 JSON",
       {422, R"({"detail":[{"msg":"bad video"}]})"},
       {false, R"(Upscale failed (422 Unprocessable Entity): {"detail":[{"msg":"bad video"}]})"}},
      {"404 with url",
       {404, R"({"url":"https://v.test/a.mp4"})"},
       {false, R"(Upscale failed (404 Not Found): {"url":"https://v.test/a.mp4"})"}},
      {"500 HTML",
       {500, "<html>Internal</html>", "text/html"},
       {false, "Failed to parse upscale response: ", true}},
      {"200 empty", {200, ""}, {false, "Failed to parse upscale response: ", true}},
      {"broken body",
       {200, R"({"url":"https://v.test/a.mp4"})", "application/json", 6},
       {false, "Failed to parse upscale response: error reading response body: ", true}},
  };
  // The provider expected in the successful rows is crystal because each case submits with that
  // upscaler.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandIn fal;
    fal.reply(c.reply);
    EXPECT_TRUE(
        answers(invoke(state_with("", "", fal.url()), "submit_upscale", upscale_args("crystal")),
                c.expected));
  }
}

TEST(FalSubmit, RefusedConnectionIsASubmitFailure) {
  // The message must hold the full address, the configured base joined with the model path. The
  // reason after the last colon is left open by the prefix match.
  const std::string base = refused_url();
  EXPECT_TRUE(answers(
      invoke(state_with("", "", base), "submit_upscale", upscale_args("topaz")),
      {false,
       "Upscale submit failed: error sending request for url (" + base + "/fal-ai/topaz/video): ",
       true}));
}

// Both addresses are complete, as a queued answer would have given them. That is why the polling
// tests can use a state whose own service addresses are all empty.
json poll_args(const std::string& status_url, const std::string& response_url,
               const std::string& provider = "topaz") {
  return {{"request",
           {{"provider", provider},
            {"status_url", status_url},
            {"response_url", response_url},
            {"api_key", "fal-key-1"}}}};
}

std::string poll_result(const std::string& status, const std::optional<std::string>& video,
                        const std::optional<std::string>& error) {
  // An absent value becomes a bare null and a present one a quoted string, so an empty video
  // address ("") stays distinct from no address (null). The fields are joined by hand to keep the
  // order status, video_url, error.
  auto text = [](const std::optional<std::string>& v) { return v ? json(*v).dump() : "null"; };
  return R"({"status":)" + json(status).dump() + R"(,"video_url":)" + text(video) + R"(,"error":)" +
         text(error) + "}";
}

TEST(FalPoll, AsksTheStatusAndOnCompletionTheResultWithTheFalHeaders) {
  StandIn fal;
  // The replies are used in the order they are added: the first answers the status request, the
  // second the result request. The lower-case word must still count as completed and be answered
  // in capitals.
  fal.reply(200, R"({"status":"completed"})");
  fal.reply(200, R"({"url":5,"video":{"url":"https://v.test/up.mp4"}})");
  auto answer = invoke(state_with("", "", ""), "poll_status",
                       poll_args(fal.url() + "/requests/r1/status", fal.url() + "/requests/r1"));
  EXPECT_EQ(answer,
            (Answer{true, poll_result("COMPLETED", "https://v.test/up.mp4", std::nullopt)}));
  auto got = fal.received();
  ASSERT_EQ(got.size(), 2u);
  // Pairs each request with its expected path by position, so this also proves that the status is
  // asked before the result.
  for (const auto& [request, path] :
       {std::pair{got[0], "/requests/r1/status"}, std::pair{got[1], "/requests/r1"}}) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, path);
    EXPECT_EQ(request.header("Authorization"), "Key fal-key-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The Content-Type header is sent although a GET has no body here.
    EXPECT_EQ(request.body, "");
  }
}

TEST(FalPoll, TurnsTheQueueStateIntoAPollResult) {
  struct Case {
    std::string label;
    Scripted status;
    std::optional<Scripted> result;  // fetched only after COMPLETED
    std::string answer;
  };
  // The status word is put in capitals, and a missing one becomes UNKNOWN. The HTTP status plays
  // no part: a 404 without the word gives the same answer as a 200 without it. A failed job
  // without an error text gets "Unknown error". A completed job whose result has no url answers
  // with an empty string rather than null, even when the result came with a 500.
  const std::vector<Case> cases = {
      {"in queue",
       {200, R"({"status":"IN_QUEUE","queue_position":3})"},
       std::nullopt,
       poll_result("IN_QUEUE", std::nullopt, std::nullopt)},
      {"lower case word",
       {200, R"({"status":"in_progress"})"},
       std::nullopt,
       poll_result("IN_PROGRESS", std::nullopt, std::nullopt)},
      {"no status",
       {200, R"({"detail":"x"})"},
       std::nullopt,
       poll_result("UNKNOWN", std::nullopt, std::nullopt)},
      {"404 without status",
       {404, R"({"detail":"Not found"})"},
       std::nullopt,
       poll_result("UNKNOWN", std::nullopt, std::nullopt)},
      {"failed without error",
       {200, R"({"status":"FAILED"})"},
       std::nullopt,
       poll_result("FAILED", std::nullopt, "Unknown error")},
      {"failed with error",
       {200, R"({"error":"Out of memory","status":"failed"})"},
       std::nullopt,
       poll_result("FAILED", std::nullopt, "Out of memory")},
      {"completed, top-level url",
       {200, R"({"status":"COMPLETED"})"},
       Scripted(200, R"({"url":"https://v.test/a.mp4","video":{"url":"b"}})"),
       poll_result("COMPLETED", "https://v.test/a.mp4", std::nullopt)},
      {"completed, no url",
       {200, R"({"status":"Completed"})"},
       Scripted(500, R"({"detail":"x"})"),
       poll_result("COMPLETED", "", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    StandIn fal;
    fal.reply(c.status);
    // The second reply is scripted just for the completed rows; the request count below shows that
    // the other rows stop after the status.
    if (c.result) fal.reply(*c.result);
    auto answer = invoke(state_with("", "", ""), "poll_status",
                         poll_args(fal.url() + "/s", fal.url() + "/r", "realesrgan"));
    EXPECT_EQ(answer, (Answer{true, c.answer}));
    // For example, "in queue" has no result and must cause one request, while "completed, no url"
    // must cause two.
    EXPECT_EQ(fal.received().size(), c.result ? 2u : 1u);
  }
}

TEST(FalPoll, FailureTextsNameTheStepThatFailed) {
  const std::string refused = refused_url();
  StandIn html;
  // The 503 itself is not reported: what fails is reading the HTML as JSON.
  html.reply(503, "<html>busy</html>", "text/html");
  StandIn completed_then_html;
  completed_then_html.reply(200, R"({"status":"COMPLETED"})");
  completed_then_html.reply(200, "<!DOCTYPE html>", "text/html");
  StandIn completed_then_cut;
  completed_then_cut.reply(200, R"({"status":"COMPLETED"})");
  completed_then_cut.reply(
      Scripted(200, R"({"url":"https://v.test/a.mp4"})", "application/json", 2));
  StandIn completed;
  completed.reply(200, R"({"status":"COMPLETED"})");
  StandIn endless;
  // Blanks are valid JSON whitespace, so the body holds nothing a parser would reject early; only
  // the size limit can end this reply. Sixteen pieces of 65,536 bytes make up 1 MiB.
  endless.reply(Scripted::without_end(200, std::string(65'536, ' ')));

  // The prefix tells which of four steps failed: sending the status request, reading its reply,
  // sending the result request or reading that reply. The rows for the last two need a status
  // reply of COMPLETED first, or the result would not be fetched.
  const std::vector<std::tuple<std::string, json, Expected>> cases = {
      {"empty status url", poll_args("", "https://q.test/r"), {false, "Poll failed: ", true}},
      {"refused status",
       poll_args(refused + "/s", "https://q.test/r"),
       {false, "Poll failed: error sending request for url (" + refused + "/s): ", true}},
      {"HTML status",
       poll_args(html.url() + "/s", html.url() + "/r"),
       {false, "Failed to parse poll response: ", true}},
      {"refused result",
       poll_args(completed.url() + "/s", refused + "/r"),
       {false, "Result fetch failed: error sending request for url (" + refused + "/r): ", true}},
      {"HTML result",
       poll_args(completed_then_html.url() + "/s", completed_then_html.url() + "/r"),
       {false, "Failed to parse result: ", true}},
      {"broken result",
       poll_args(completed_then_cut.url() + "/s", completed_then_cut.url() + "/r"),
       {false, "Failed to parse result: error reading response body: ", true}},
      {"endless status",
       poll_args(endless.url() + "/s", endless.url() + "/r"),
       {false, "Failed to parse poll response: reply too large (more than 1 MiB)"}},
  };
  for (const auto& [label, args, expected] : cases) {
    SCOPED_TRACE(label);
    // 1 << 20 bytes is the 1 MiB named in the text expected for the endless reply. The other rows
    // stay far below it.
    auto answer = invoke(state_with("", "", "", 1 << 20), "poll_status", args);
    EXPECT_TRUE(answers(answer, expected));
    // The key is sent with the polls and must not turn up in the error texts.
    EXPECT_EQ(answer.payload.find("fal-key-1"), std::string::npos);
  }
}

}  // namespace
}  // namespace trevane::testing
