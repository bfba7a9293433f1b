// The ten account-service commands against a scripted stand-in: what they send, how they read
// each kind of reply and every failure text.
#include <gtest/gtest.h>

#include <optional>

#include "api_test_support.hpp"
#include "stand_ins.hpp"

namespace trevane::testing {
namespace {

using nlohmann::json;

// server_generate is the one command whose fields sit in a nested `request` object beside the
// token; the others take theirs flat.
json generate_args(json request) {
  return {{"authToken", "tok-1"}, {"request", std::move(request)}};
}

// One command call and the exact request it must produce. An empty optional is a claim of its own:
// the test then checks that the header or body is absent, not that it goes unchecked.
struct Shape {
  std::string command;
  json args;
  std::string method;
  std::string path;
  std::optional<std::string> authorization;  // none: the header must be absent
  std::optional<std::string> body;           // none: a GET without body or content type
};

// Bodies are compared as text, so the cases also pin down the form on the wire: no blanks between
// tokens, and members in ascending key order. `upscaler` is given before `target`, for example,
// yet the expected body starts with `target`.
TEST(AccountService, EachCommandSendsItsMethodPathBearerAndBody) {
  json with_optionals = generation_request("kling-o3");
  with_optionals["negative_prompt"] = "";
  with_optionals["cfg_scale"] = 0.5;
  with_optionals["seed"] = 7;  // not a field: not sent

  // Argument names are camelCase and body members snake_case: `frameBase64` goes out as
  // `frame_base64`. The login and verify cases expect no Authorization header, since their
  // arguments hold no authToken. The two generate cases differ in the optional fields: null in the
  // first, an empty string and 0.5 in the second.
  const std::vector<Shape> cases = {
      {"server_login",
       {{"email", "ana@example.com"}},
       "POST",
       "/auth/login",
       std::nullopt,
       R"({"email":"ana@example.com"})"},
      {"server_verify",
       {{"token", "link-token"}},
       "POST",
       "/auth/verify",
       std::nullopt,
       R"({"token":"link-token"})"},
      {"server_get_me", {{"authToken", "tok-1"}}, "GET", "/auth/me", "Bearer tok-1", std::nullopt},
      {"server_upload_frame",
       {{"authToken", "tok-1"}, {"frameBase64", "data:image/png;base64,iVBORw0K"}},
       "POST",
       "/upload-frame",
       "Bearer tok-1",
       R"({"frame_base64":"data:image/png;base64,iVBORw0K"})"},
      {"server_generate", generate_args(generation_request()), "POST", "/generate", "Bearer tok-1",
       R"({"aspect_ratio":"16:9","cfg_scale":null,"duration":"5","first_frame_base64":"https://frames.test/a.png","last_frame_base64":"https://frames.test/b.png","model":"kling","negative_prompt":null,"prompt":"a slow dissolve"})"},
      {"server_generate", generate_args(with_optionals), "POST", "/generate", "Bearer tok-1",
       R"({"aspect_ratio":"16:9","cfg_scale":0.5,"duration":"5","first_frame_base64":"https://frames.test/a.png","last_frame_base64":"https://frames.test/b.png","model":"kling-o3","negative_prompt":"","prompt":"a slow dissolve"})"},
      {"server_poll",
       {{"authToken", "tok-1"}, {"generationId", "gen-9"}},
       "POST",
       "/generate/poll",
       "Bearer tok-1",
       R"({"generation_id":"gen-9"})"},
      {"server_submit_upscale",
       {{"authToken", "tok-1"},
        {"videoUrl", "https://v.test/t.mp4"},
        {"upscaler", "topaz"},
        {"target", "4k"}},
       "POST",
       "/upscale",
       "Bearer tok-1",
       R"({"target":"4k","upscaler":"topaz","video_url":"https://v.test/t.mp4"})"},
      {"server_poll_upscale",
       {{"authToken", "tok-1"},
        {"statusUrl", "https://q.test/s"},
        {"responseUrl", "https://q.test/r"}},
       "POST",
       "/upscale/poll",
       "Bearer tok-1",
       R"({"response_url":"https://q.test/r","status_url":"https://q.test/s"})"},
      {"server_get_credits",
       {{"authToken", "tok-1"}},
       "GET",
       "/credits",
       "Bearer tok-1",
       std::nullopt},
      {"server_create_checkout",
       {{"authToken", "tok-1"}, {"pack", "studio"}},
       "POST",
       "/credits/checkout",
       "Bearer tok-1",
       R"({"pack":"studio"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    StandIn service;
    service.reply(200, R"({"url":"https://frames.test/x.png"})");
    invoke(state_with(service.url()), c.command, c.args);
    auto got = service.received();
    // Stops the test when the count is off, since got[0] is read below; it also rules out a second
    // attempt at the same call.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].path, c.path);
    if (c.authorization) {
      EXPECT_EQ(got[0].header("Authorization"), *c.authorization);
    } else {
      EXPECT_FALSE(got[0].has_header("Authorization"));
    }
    if (c.body) {
      EXPECT_EQ(got[0].body, *c.body);
      EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(got[0].body, "");
      EXPECT_FALSE(got[0].has_header("Content-Type"));
    }
  }
}

// Works on the raw header lines because the order is being tested, which a lookup by name cannot
// show.
TEST(AccountService, BearerGoesFirstAndAnEmptyTokenStillSendsIt) {
  RawStandIn service(raw_json_reply("{}"));
  invoke(state_with(service.url()), "server_create_checkout", {{"authToken", ""}, {"pack", "pro"}});
  auto lines = service.header_lines();
  auto authorization = std::find(lines.begin(), lines.end(), "Authorization: Bearer ");
  auto content_type = std::find(lines.begin(), lines.end(), "Content-Type: application/json");
  // Both lines must have been found before their positions are compared: a missing Content-Type
  // would be end(), which lies after any found line, and the comparison below would pass.
  ASSERT_NE(authorization, lines.end());
  ASSERT_NE(content_type, lines.end());
  EXPECT_LT(authorization, content_type);
  ASSERT_EQ(service.bodies().size(), 1u);
  EXPECT_EQ(service.bodies()[0], R"({"pack":"pro"})");
}

// One scripted reply and the answer the command must give; `label` only names the case in a
// failure message. Expectations with a third member `true` give the fixed beginning of the text
// and leave open what follows, such as the parser's own words.
struct ReplyCase {
  std::string label;
  std::string command;
  json args;
  Scripted reply;
  Expected expected;
};

const json kToken = {{"authToken", "tok-1"}};
json with_token(json extra) {
  json args = kToken;
  args.update(extra);
  return args;
}

const std::string kErrorPage =
    "Server error (HTTP {}): Cloudflare returned an error page. The request may have timed out.";
// Fills in the status by hand: 524 gives "Server error (HTTP 524): Cloudflare returned …". The
// `{}` has to stay in kErrorPage; without it find() returns npos and replace() throws
// std::out_of_range.
std::string error_page_text(int status) {
  std::string text = kErrorPage;
  return text.replace(text.find("{}"), 2, std::to_string(status));
}

// Groups the cases by how a command judges a parsed reply. Under the error-field rule only `error`
// counts: a string fails at any status, even an empty one, while 5 or null is a success even on
// 500 or 401. Under the status rule 401 and 302 fail, with the `error` string if there is one and
// a fixed text if not: `{"error":401}` gives "Verification failed". On 200 verify and generate
// succeed despite an `error` string. Credits and the two polls answer the parsed JSON whatever the
// status.
std::vector<ReplyCase> reply_cases() {
  const json login = {{"email", "ana@example.com"}};
  const json verify = {{"token", "t"}};
  // Upload is judged twice, by status and then by `url`. Success answers the string alone, so
  // `{"url":""}` gives `""`, while a number or no url fails even on 200.
  const json upload = with_token({{"frameBase64", "data:image/png;base64,AA=="}});
  const json generate = generate_args(generation_request());
  const json poll = with_token({{"generationId", "g"}});
  const json upscale = with_token({{"videoUrl", "v"}, {"upscaler", "topaz"}, {"target", "2k"}});
  const json poll_upscale = with_token({{"statusUrl", "s"}, {"responseUrl", "r"}});
  const json checkout = with_token({{"pack", "starter"}});
  // The generate and poll cases expect a check for an error page before parsing. Text starting
  // with `<!` or `<html`, or non-JSON text holding `error code:`, is one even on 200; JSON quoting
  // `error code:` is parsed as usual. `<HTML>` or a leading blank ends as a parse failure naming
  // the status. Among the charset cases a byte order mark outranks the label, and `latin1` is read
  // as windows-1252, so 0x80 becomes the euro sign. The UTF-16 bodies need explicit lengths (20
  // and 4), or their zero bytes would cut them short.
  return {
      // error-field rule
      {"login error string on 500",
       "server_login",
       login,
       {500, R"({"error":"Too many attempts"})"},
       {false, "Too many attempts"}},
      {"login HTML on 500",
       "server_login",
       login,
       {500, "<html>down</html>", "text/html"},
       {false, "Failed to parse login response: ", true}},
      {"login error number is success",
       "server_login",
       login,
       {500, R"({"error":5})"},
       {true, R"({"error":5})"}},
      {"login ok", "server_login", login, {200, R"({"sent":true})"}, {true, R"({"sent":true})"}},
      {"me empty error string", "server_get_me", kToken, {200, R"({"error":""})"}, {false, ""}},
      {"me array answered", "server_get_me", kToken, {200, "[1,2]"}, {true, "[1,2]"}},
      {"me null error is success",
       "server_get_me",
       kToken,
       {401, R"({"error":null,"id":"u1"})"},
       {true, R"({"error":null,"id":"u1"})"}},
      {"checkout error",
       "server_create_checkout",
       checkout,
       {400, R"({"error":"Unknown pack"})"},
       {false, "Unknown pack"}},
      {"checkout ok",
       "server_create_checkout",
       checkout,
       {200, R"({"checkout_url":"https://pay.test/c"})"},
       {true, R"({"checkout_url":"https://pay.test/c"})"}},
      {"checkout not JSON",
       "server_create_checkout",
       checkout,
       {200, "ok"},
       {false, "Failed to parse response: ", true}},
      // status rule
      {"verify 200 with error",
       "server_verify",
       verify,
       {200, R"({"error":"ignored","token":"acct"})"},
       {true, R"({"error":"ignored","token":"acct"})"}},
      {"verify 401 error number",
       "server_verify",
       verify,
       {401, R"({"error":401})"},
       {false, "Verification failed"}},
      {"verify 401 empty error", "server_verify", verify, {401, R"({"error":""})"}, {false, ""}},
      {"verify 302 counts as failure",
       "server_verify",
       verify,
       {302, "{}"},
       {false, "Verification failed"}},
      {"verify bad JSON",
       "server_verify",
       verify,
       {200, "{"},
       {false, "Failed to parse verify response: ", true}},
      // none rule
      {"credits 401 answered",
       "server_get_credits",
       kToken,
       {401, R"({"error":"Unauthorized"})"},
       {true, R"({"error":"Unauthorized"})"}},
      {"credits trailing space allowed",
       "server_get_credits",
       kToken,
       {200, "{\"credits\":3} \n"},
       {true, R"({"credits":3})"}},
      {"credits trailing garbage",
       "server_get_credits",
       kToken,
       {200, "{} x"},
       {false, "Failed to parse response: ", true}},
      // upload
      {"upload 201 url",
       "server_upload_frame",
       upload,
       {201, R"({"url":"https://f.test/1.png"})"},
       {true, R"("https://f.test/1.png")"}},
      {"upload empty url", "server_upload_frame", upload, {200, R"({"url":""})"}, {true, R"("")"}},
      {"upload url number",
       "server_upload_frame",
       upload,
       {200, R"({"url":5})"},
       {false, "No url in upload response"}},
      {"upload no url",
       "server_upload_frame",
       upload,
       {200, R"({"error":"x"})"},
       {false, "No url in upload response"}},
      {"upload 413 HTML",
       "server_upload_frame",
       upload,
       {413, "<html><body>413 Request Entity Too Large</body></html>", "text/html"},
       {false, "Failed to parse upload response: ", true}},
      {"upload 400 no error",
       "server_upload_frame",
       upload,
       {400, "{}"},
       {false, "Frame upload failed"}},
      {"upload 400 error",
       "server_upload_frame",
       upload,
       {400, R"({"error":"Frame too large"})"},
       {false, "Frame too large"}},
      // generate and upscale (status rule after read_server_response)
      {"generate 402 error",
       "server_generate",
       generate,
       {402, R"({"error":"Insufficient credits"})"},
       {false, "Insufficient credits"}},
      {"generate 500 no error",
       "server_generate",
       generate,
       {500, R"({"detail":"x"})"},
       {false, "Generation failed"}},
      {"generate 500 error number",
       "server_generate",
       generate,
       {500, R"({"error":1})"},
       {false, "Generation failed"}},
      {"generate 200 with error",
       "server_generate",
       generate,
       {200, R"({"error":"x","generation_id":"g1","status":"processing"})"},
       {true, R"({"error":"x","generation_id":"g1","status":"processing"})"}},
      {"generate 200 doctype",
       "server_generate",
       generate,
       {200, "<!DOCTYPE html><html></html>", "text/html"},
       {false, error_page_text(200)}},
      {"generate 524 error code",
       "server_generate",
       generate,
       {524, "error code: 524", "text/plain"},
       {false, error_page_text(524)}},
      {"generate 502 html",
       "server_generate",
       generate,
       {502, "<html>Bad gateway</html>"},
       {false, error_page_text(502)}},
      {"generate text holding error code:",
       "server_generate",
       generate,
       {520, "Origin unreachable. error code: 520", "text/plain"},
       {false, error_page_text(520)}},
      {"generate JSON holding error code:",
       "server_generate",
       generate,
       {200, R"({"note":"error code: 1"})"},
       {true, R"({"note":"error code: 1"})"}},
      {"generate capital HTML",
       "server_generate",
       generate,
       {503, "<HTML>down</HTML>"},
       {false, "Failed to parse response (HTTP 503): ", true}},
      {"generate blank before <!",
       "server_generate",
       generate,
       {200, " <!doctype html>"},
       {false, "Failed to parse response (HTTP 200): ", true}},
      {"generate empty body",
       "server_generate",
       generate,
       {200, ""},
       {false, "Failed to parse response (HTTP 200): ", true}},
      {"upscale 500 no error",
       "server_submit_upscale",
       upscale,
       {500, "{}"},
       {false, "Upscale submission failed"}},
      {"upscale 400 error",
       "server_submit_upscale",
       upscale,
       {400, R"({"error":"Video too long"})"},
       {false, "Video too long"}},
      {"upscale ok",
       "server_submit_upscale",
       upscale,
       {200, R"({"response_url":"r","status_url":"s"})"},
       {true, R"({"response_url":"r","status_url":"s"})"}},
      // polls answer whatever the status
      {"poll 404 error object",
       "server_poll",
       poll,
       {404, R"({"error":"Not found"})"},
       {true, R"({"error":"Not found"})"}},
      {"poll failed job",
       "server_poll",
       poll,
       {200, R"({"error":"Moderation","status":"failed"})"},
       {true, R"({"error":"Moderation","status":"failed"})"}},
      {"poll failed job quoting a provider's error code",
       "server_poll",
       poll,
       {200, R"({"error":"Provider error code: 1301 - content filtered","status":"failed"})"},
       {true, R"({"error":"Provider error code: 1301 - content filtered","status":"failed"})"}},
      {"poll upscale 500 object",
       "server_poll_upscale",
       poll_upscale,
       {500, R"({"status":"failed"})"},
       {true, R"({"status":"failed"})"}},
      {"poll upscale error page",
       "server_poll_upscale",
       poll_upscale,
       {504, "<!-- gateway -->", "text/html"},
       {false, error_page_text(504)}},
      // charsets
      {"poll UTF-16LE with BOM",
       "server_poll",
       poll,
       {200, std::string("\xFF\xFE{\0\"\0s\0\"\0:\0\"\0\xE9\0\"\0}\0", 20),
        "application/json; charset=iso-8859-1"},
       {true, "{\"s\":\"\xC3\xA9\"}"}},
      {"poll UTF-16BE by label",
       "server_poll",
       poll,
       {200, std::string("\0{\0}", 4), "application/json; charset=\"UTF-16BE\""},
       {true, "{}"}},
      {"poll latin1 label",
       "server_poll",
       poll,
       {200, "{\"s\":\"caf\xE9 \x80\"}", "application/json;charset=latin1"},
       {true, "{\"s\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"}},
      {"poll unknown label is UTF-8",
       "server_poll",
       poll,
       {200, "{\"s\":\"\xC3\xA9\"}", "application/json; charset=no-such-charset"},
       {true, "{\"s\":\"\xC3\xA9\"}"}},
      {"poll malformed UTF-8 becomes U+FFFD",
       "server_poll",
       poll,
       {200, "{\"s\":\"a\xF0\x9F\x98z\"}", "application/json"},
       {true, "{\"s\":\"a\xEF\xBF\xBDz\"}"}},
      {"poll no content type",
       "server_poll",
       poll,
       {200, R"({"status":"completed"})", ""},
       {true, R"({"status":"completed"})"}},
  };
}

TEST(AccountService, RepliesAreReadAndJudgedByEachCommandsRule) {
  for (const auto& c : reply_cases()) {
    SCOPED_TRACE(c.label);
    StandIn service;
    service.reply(c.reply);
    EXPECT_TRUE(answers(invoke(state_with(service.url()), c.command, c.args), c.expected));
  }
}

// One command with its arguments and the two texts that open its failure answers: one for a
// request that could not be sent, one for a reply whose body broke off. The tests below put every
// row through the same fault.
struct CommandCall {
  std::string command;
  json args;
  std::string path;
  std::string send_failure;
  std::string body_failure;  // the text a broken-off body gives
};

// Holds each of the ten commands once. Generate, submit_upscale and both polls have a text of
// their own for a broken body; the other six use the one they give for bad JSON, so there the two
// failures start alike.
std::vector<CommandCall> all_commands() {
  return {
      {"server_login",
       {{"email", "a@b.c"}},
       "/auth/login",
       "Login request failed: ",
       "Failed to parse login response: "},
      {"server_verify",
       {{"token", "t"}},
       "/auth/verify",
       "Verify request failed: ",
       "Failed to parse verify response: "},
      {"server_get_me", kToken, "/auth/me", "Request failed: ", "Failed to parse response: "},
      {"server_upload_frame", with_token({{"frameBase64", "f"}}), "/upload-frame",
       "Frame upload request failed: ", "Failed to parse upload response: "},
      {"server_generate", generate_args(generation_request()), "/generate",
       "Generate request failed: ", "Failed to read response body: "},
      {"server_poll", with_token({{"generationId", "g"}}), "/generate/poll",
       "Poll request failed: ", "Failed to read response body: "},
      {"server_submit_upscale",
       with_token({{"videoUrl", "v"}, {"upscaler", "topaz"}, {"target", "4k"}}), "/upscale",
       "Upscale request failed: ", "Failed to read response body: "},
      {"server_poll_upscale", with_token({{"statusUrl", "s"}, {"responseUrl", "r"}}),
       "/upscale/poll", "Upscale poll failed: ", "Failed to read response body: "},
      {"server_get_credits", kToken, "/credits",
       "Credits request failed: ", "Failed to parse response: "},
      {"server_create_checkout", with_token({{"pack", "pro"}}), "/credits/checkout",
       "Checkout request failed: ", "Failed to parse response: "},
  };
}

// The connection is refused, so no reply exists to judge. The expected text names the whole URL:
// for login, "Login request failed: error sending request for url (", the base, "/auth/login" and
// "): ". The reason that follows is left open.
TEST(AccountService, RefusedConnectionGivesEachCommandsSendFailure) {
  const std::string base = refused_url();
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(answers(
        invoke(state_with(base), c.command, c.args),
        {false, c.send_failure + "error sending request for url (" + base + c.path + "): ", true}));
  }
}

TEST(AccountService, ConnectionClosedWithoutReplyIsASendFailure) {
  RawStandIn service("");  // reads the request, then hangs up
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(answers(invoke(state_with(service.url()), c.command, c.args),
                        {false, c.send_failure + "error sending request for url (", true}));
  }
}

// The head arrives, so the send has worked and the failure must carry the body text. Where that
// text is also the one for malformed JSON, "error reading response body: " behind it shows that
// the read failed and not the parser.
TEST(AccountService, BodyBrokenOffAfterTheHeadIsABodyReadFailure) {
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.command);
    StandIn service;
    service.reply(Scripted(200, R"({"credits":12345678901234567890})", "application/json", 5));
    EXPECT_TRUE(answers(invoke(state_with(service.url()), c.command, c.args),
                        {false, c.body_failure + "error reading response body: ", true}));
  }
}

// A reply that never ends is cut off at the limit instead of filling the memory.
TEST(AccountService, EndlessReplyIsRefusedAsTooLarge) {
  // One piece is 8 + 65,536 = 65,544 bytes. Fifteen in a row make 983,160 and stay under 1 MiB
  // (1,048,576); the sixteenth brings 1,048,704 and crosses it.
  const Scripted endless = Scripted::without_end(200, R"({"a":1},)" + std::string(65'536, ' '));
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.command);
    StandIn service;
    service.reply(endless);
    EXPECT_TRUE(answers(invoke(state_with(service.url(), "", "", 1 << 20), c.command, c.args),
                        {false, c.body_failure + "reply too large (more than 1 MiB)"}));
  }
  // The limit the application runs with.
  StandIn service;
  service.reply(endless);
  // With no limit passed to state_with the reply may grow to 32 MiB, some 32 times as much as in
  // each round above, so a single command stands for all.
  EXPECT_TRUE(answers(invoke(state_with(service.url()), "server_get_credits", kToken),
                      {false, "Failed to parse response: reply too large (more than 32 MiB)"}));
}

// CR, LF, 0x01, DEL and a zero byte cannot stand in a header value. Such a token must fail with
// the text of a request that could not be sent, before anything goes out and without the token in
// the answer.
TEST(AccountService, TokenThatIsNoHeaderValueIsRefusedBeforeSendingAndNotEchoed) {
  // All four begin with `secret-token`, which the check on the answer searches for. The last one
  // needs its length, 12 characters plus a zero byte plus `x` = 14, or the string would end at the
  // zero.
  const std::vector<std::string> tokens = {"secret-token\r\nX-Injected: 1", "secret-token\x01",
                                           "secret-token\x7F", std::string("secret-token\0x", 14)};
  for (const auto& token : tokens) {
    for (const auto& c : all_commands()) {
      // Login and verify send no bearer and drop out, which leaves 8 commands for each of the 4
      // tokens, 32 calls in all.
      if (!c.args.contains("authToken")) continue;
      SCOPED_TRACE(c.command + " " + json(token).dump());
      StandIn service;
      json args = c.args;
      args["authToken"] = token;
      auto answer = invoke(state_with(service.url()), c.command, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.payload.starts_with(c.send_failure)) << answer.payload;
      EXPECT_EQ(answer.payload.find("secret-token"), std::string::npos);
      EXPECT_TRUE(service.received().empty());
    }
  }
}

// The counterpart to the refused tokens: a tab is a control character too, but HTTP allows it
// inside a header value, so it must go out unchanged.
TEST(AccountService, TokenWithATabIsSent) {
  RawStandIn service(raw_json_reply("{}"));
  EXPECT_TRUE(invoke(state_with(service.url()), "server_get_me", {{"authToken", "a\tb"}}).ok);
  auto lines = service.header_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: Bearer a\tb"), lines.end());
}

// Eight uploads run at once on one shared state. All get the same reply, so the test shows that
// none fails or goes missing, not which answer belongs to which call.
TEST(AccountService, ConcurrentUploadsShareTheClient) {
  StandIn service;
  service.reply(200, R"({"url":"https://f.test/same.png"})");
  auto state = state_with(service.url());
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes its own element, so no lock is needed and no
  // growth moves the elements under them.
  std::vector<Answer> got(8);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      got[i] = invoke(state, "server_upload_frame",
                      {{"authToken", "t"}, {"frameBase64", "frame-" + std::to_string(i)}});
    });
  // `got` may be read only once every thread is done, and destroying a std::thread that is still
  // joinable would end the program.
  for (auto& t : threads) t.join();
  for (const auto& a : got) EXPECT_EQ(a, (Answer{true, R"("https://f.test/same.png")"}));
  // One request per call: uploads are neither merged nor repeated.
  EXPECT_EQ(service.received().size(), got.size());
}

}  // namespace
}  // namespace trevane::testing
