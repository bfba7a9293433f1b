// The stand-in as the app and the page meet it: the real executable on a loopback port with a
// temporary data folder, driven over HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "standin_harness.hpp"
#include "test_support.hpp"

namespace trevane::standin::testing {
namespace {

using nlohmann::json;
using trevane::testing::read_file;
using trevane::testing::TempDir;
using trevane::testing::write_file;

// Fixture for the tests below. Each test has its own temporary folder and must call start() before
// standin(), client() or the helpers that use them, because standin_ is null until then. The
// members are public because the check functions of the fault test reach them through a Standin&,
// which protected access from a derived test class would not allow.
class Standin : public ::testing::Test {
 public:
  // May be called again within a test to restart on the same data folder, so accounts and jobs
  // carry over. The new process is constructed before the assignment releases the old handle, so a
  // test that restarts has to end the running one first with stop() or kill().
  void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    standin_ = std::make_unique<StandinProcess>(dir_ / "data", std::move(extra), std::move(env));
  }
  StandinProcess& standin() { return *standin_; }
  httplib::Client client() { return standin_->client(); }

  // Uploads a frame made with ffmpeg and answers its URL.
  std::string upload(const std::string& token, const std::string& source) {
    // The counter gives each upload its own file name. In generate_and_wait two uploads are
    // arguments of one call, whose order C++ leaves open; the names 1.png and 2.png still cannot
    // collide.
    auto file = make_image(dir_ / (std::to_string(++frames_) + ".png"), source);
    auto http = client();
    auto reply = post_json(http, "/upload-frame",
                           json{{"frame_base64", data_uri(file, "image/png")}}, token);
    // An ASSERT returns without a value, so helpers that give a result can only use EXPECT. After
    // a refused upload the test runs on, with an empty URL if the reply object has none.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body.value("url", "");
  }

  // Builds the request body only; nothing is sent. Despite their names, the two frame fields take
  // either the URL of an uploaded frame or a data URI. With the defaults a generation costs 3
  // credits, which leaves 2 of a new account's 5; tests that check balances rely on this.
  json generation(const std::string& first, const std::string& last,
                  const std::string& model = "balanced", const std::string& duration = "5",
                  const std::string& aspect_ratio = "16:9") {
    return json{{"aspect_ratio", aspect_ratio}, {"cfg_scale", 0.5},
                {"duration", duration},         {"first_frame_base64", first},
                {"last_frame_base64", last},    {"model", model},
                {"negative_prompt", "blur"},    {"prompt", "Smooth cinematic transition"}};
  }

  // Submits a generation of two frames and waits for the job to end: its last poll reply.
  json generate_and_wait(const std::string& token) {
    // Goes through the public endpoints only: two uploads, one submission, then polling. The
    // returned reply may say completed or failed, so the caller has to check its status.
    auto http = client();
    auto started =
        post_json(http, "/generate",
                  generation(upload(token, "testsrc"), upload(token, "color=c=red")), token);
    EXPECT_EQ(started.status, 200) << started.body;
    return wait_for_job(http, "/generate/poll",
                        json{{"generation_id", started.body.value("generation_id", "")}}, token);
  }

  std::int64_t balance(const std::string& token) {
    // Asks the running service rather than its database, so a check sees what a client would see.
    // A reply without a credits field makes at() throw, which fails the test instead of passing as
    // zero.
    auto http = client();
    return get_json(http, "/credits", token).body.at("credits").get<std::int64_t>();
  }

  // Downloads a video the stand-in serves into the test folder.
  std::filesystem::path download(const std::string& url, const std::string& name) {
    auto http = client();
    auto res = http.Get(path_of(standin(), url));
    EXPECT_TRUE(res && res->status == 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
    write_file(dir_ / name, res ? res->body : "");
    return dir_ / name;
  }

  // Declared before standin_ because members are destroyed in reverse order: the process handle
  // goes first, then the folder that the process works in.
  TempDir dir_;
  std::unique_ptr<StandinProcess> standin_;
  // Counts the frames made by upload() over the whole test, across restarts. The fault test also
  // builds its account addresses from it.
  int frames_ = 0;
};

TEST_F(Standin, SignInLinkIsExchangedOnceForAnAccountToken) {
  start();
  auto http = client();
  auto login = post_json(http, "/auth/login", json{{"email", "  Ana@Example.COM "}});
  EXPECT_EQ(login.status, 200);
  // The HTTP reply does not hand over the link; it is read from the lines that the process prints.
  // The value is optional, hence the ASSERT before it is dereferenced.
  auto link = standin().next_line("trevane://");
  ASSERT_TRUE(link);
  std::smatch match;
  // regex_match must cover the whole line, so extra text around the link fails too. The token's
  // alphabet needs no escaping in a query string, which is why it can be sent back below exactly
  // as captured.
  ASSERT_TRUE(std::regex_match(
      *link, match, std::regex(R"(trevane://localhost/auth/verify\?token=([A-Za-z0-9_-]{43}))")))
      << *link;
  std::string token = match[1];

  auto verified = post_json(http, "/auth/verify", json{{"token", token}});
  ASSERT_EQ(verified.status, 200) << verified.body;
  std::string account_token = verified.body.at("token");
  json user = verified.body.at("user");
  EXPECT_EQ(user.at("email"), "ana@example.com");
  EXPECT_EQ(user.at("credits"), 5);
  EXPECT_FALSE(user.at("id").get<std::string>().empty());

  auto me = get_json(http, "/auth/me", account_token);
  EXPECT_EQ(me.status, 200);
  // Compares whole objects: the profile endpoint must give the same fields and values as the user
  // object in the sign-in reply, with nothing added.
  EXPECT_EQ(me.body, user);
  EXPECT_EQ(get_json(http, "/credits", account_token).body, (json{{"credits", 5}}));

  // The first exchange used the link up. A repeat must fail even though the link is still well
  // within its lifetime.
  auto again = post_json(http, "/auth/verify", json{{"token", token}});
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, (json{{"error", "Invalid or expired sign-in link"}}));

  // A second sign-in reaches the same account with a second token; both stay valid.
  auto second = sign_in(standin(), "ana@example.com");
  EXPECT_EQ(second.user, user);
  EXPECT_NE(second.token, account_token);
  EXPECT_EQ(get_json(http, "/auth/me", account_token).status, 200);
}

TEST_F(Standin, DemoOptionsOpenLinksAndUseThePublicAddress) {
  // A stand-in for the desktop's opener that notes what it was given.
  auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  // Writes one line for each argument, first to a .part file that is then renamed. A rename within
  // one folder is atomic, so the waiting loop below never finds a half-written file.
  write_file(bin / "xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\"\n"
             "mv \"$0.args.part\" \"$0.args\"\n");
  // Without the execute permission the search through PATH would pass over this script.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The test's bin folder comes first in PATH so that its xdg-open is found before a real one; the
  // rest of PATH stays so that other programs can still be found. The public address is given with
  // a trailing slash, and the checks below expect a single slash before "files", so the service
  // has to drop it.
  start({"--open-links", "--public-url", "http://demo.test:8080/"},
        {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});

  auto ana = sign_in(standin(), "ana@example.com");
  // The opener is a separate process, and its file may appear only after the sign-in has been
  // answered. The deadline keeps a missing opener from hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(bin / "xdg-open.args") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto opened = read_file(bin / "xdg-open.args");
  EXPECT_TRUE(opened.starts_with("trevane://localhost/auth/verify?token=")) << opened;
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << "one argument: the link";

  // Addresses handed out start with the public address, and come back as the stand-in's own.
  auto http = client();
  std::string frame = upload(ana.token, "testsrc");
  EXPECT_TRUE(frame.starts_with("http://demo.test:8080/files/frames/")) << frame;
  // The same frame under the loopback origin: the public address is 21 characters long, so substr
  // keeps the path from "/files/frames/" on. Using one frame in each form in a single request
  // shows that both prefixes are recognised.
  std::string local =
      standin().origin() + frame.substr(std::string("http://demo.test:8080").size());
  // Nobody polls this job, so it may still be rendering when the test stops the process at the
  // end.
  auto started = post_json(http, "/generate", generation(frame, local, "fast"), ana.token);
  EXPECT_EQ(started.status, 200) << started.body;
  auto checkout = post_json(http, "/credits/checkout", json{{"pack", "pro"}}, ana.token);
  EXPECT_TRUE(checkout.body.at("checkout_url")
                  .get<std::string>()
                  .starts_with("http://demo.test:8080/checkout/"));
  EXPECT_EQ(standin().stop(), 0) << "a clean stop, even with FFmpeg still rendering";
}

TEST_F(Standin, AnOpenerThatFailsIsReportedWithTheLinkToHandOver) {
  auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 4\n");  // as xdg-open does when the handler fails
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  start({"--open-links"}, {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});

  auto http = client();
  // The login succeeds although the opener fails: the link is printed in any case, and opening it
  // comes on top of that.
  EXPECT_EQ(post_json(http, "/auth/login", json{{"email", "ana@example.com"}}).status, 200);
  auto link = standin().next_line("trevane://");
  ASSERT_TRUE(link);
  EXPECT_EQ(standin().next_line("Could not open the link"),
            "Could not open the link (xdg-open exited with 4). Hand it to the running app: "
            "trevane '" +
                *link + "'");
}

TEST_F(Standin, SignInRefusesBadAddressesAndStaleLinks) {
  start();
  auto http = client();
  // One address for each rule: empty, no @, nothing before it, nothing after it, two of them, a
  // space, and an empty domain label in the middle and at the start.
  for (const char* email : {"", "ana", "@example.com", "ana@", "ana@@example.com",
                            "a na@example.com", "ana@example..com", "ana@.example.com"}) {
    auto reply = post_json(http, "/auth/login", json{{"email", email}});
    EXPECT_EQ(reply.status, 400) << email;
    EXPECT_EQ(reply.body, (json{{"error", "Invalid email address"}})) << email;
  }
  // A value of the wrong type or a missing field is a malformed request and gets 400. A
  // well-formed token that was never issued gets 401, the same status as a used or expired one.
  EXPECT_EQ(post_json(http, "/auth/login", json{{"email", 7}}).status, 400);
  EXPECT_EQ(post_json(http, "/auth/verify", json::object()).status, 400);
  EXPECT_EQ(post_json(http, "/auth/verify", json{{"token", "never-issued"}}).status, 401);
  auto not_json = http.Post("/auth/login", "email=ana", "application/x-www-form-urlencoded");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);
  EXPECT_EQ(parse_json(not_json->body), (json{{"error", "Request body must be a JSON object"}}));

  // A link older than its fifteen minutes: move its expiry into the past.
  post_json(http, "/auth/login", json{{"email", "ana@example.com"}});
  auto link = standin().next_line("trevane://");
  ASSERT_TRUE(link);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "data" / "standin.sqlite3").c_str(), &db), SQLITE_OK);
  // The service has the same database open. The timeout makes the update wait up to five seconds
  // for a lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Fifteen minutes are 900 seconds. A link made just now expires at most 900 seconds ahead, so
  // taking off 901 puts it at least one second into the past without any waiting. The update has
  // no WHERE clause and reaches each stored link, which is harmless in this test's own database.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE sign_in_tokens SET expires_at = expires_at - 901", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // The first '=' in the link is the one after "token", so the rest of the line is the token
  // itself.
  auto stale = post_json(http, "/auth/verify", json{{"token", link->substr(link->find('=') + 1)}});
  EXPECT_EQ(stale.status, 401);
}

TEST_F(Standin, AccountEndpointsNeedAValidBearer) {
  start();
  auto valid = sign_in(standin(), "ana@example.com");
  struct Endpoint {
    const char* method;
    const char* path;
  };
  // The endpoints that act for an account. Sign-in, telemetry, the update check and the checkout
  // page are called without a bearer elsewhere in these tests, so they do not belong here.
  const std::array<Endpoint, 8> endpoints{{{"GET", "/auth/me"},
                                           {"GET", "/credits"},
                                           {"POST", "/upload-frame"},
                                           {"POST", "/generate"},
                                           {"POST", "/generate/poll"},
                                           {"POST", "/upscale"},
                                           {"POST", "/upscale/poll"},
                                           {"POST", "/credits/checkout"}}};
  // No header, no token, an unknown token, then a valid token under another scheme and under a
  // lower-case "bearer". With the last two, only the scheme can be the reason for the refusal, so
  // its spelling is matched exactly.
  const std::array<httplib::Headers, 5> bad_headers{{
      {},
      {{"Authorization", "Bearer "}},
      {{"Authorization", "Bearer not-a-token"}},
      {{"Authorization", "Basic " + valid.token}},
      {{"Authorization", "bearer " + valid.token}},
  }};
  auto http = client();
  for (const auto& [method, path] : endpoints) {
    for (const auto& headers : bad_headers) {
      // The empty object lacks the fields that the POST endpoints read. With a valid token
      // /upload-frame answers it with 400, so a 401 here shows that the bearer is checked before
      // the body.
      auto res = std::string_view(method) == "GET"
                     ? http.Get(path, headers)
                     : http.Post(path, headers, "{}", "application/json");
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 401) << path;
      EXPECT_EQ(parse_json(res->body), (json{{"error", "Unauthorized"}})) << path;
    }
  }
}

TEST_F(Standin, UploadedFramesAreServedBack) {
  start();
  auto ana = sign_in(standin(), "ana@example.com");
  auto http = client();
  struct Case {
    const char* file;
    const char* mime;
    const char* served_as;
  };
  for (auto [file, mime, served_as] : std::array<Case, 2>{
           {{"a.png", "image/png", "image/png"}, {"b.jpg", "image/jpeg", "image/jpeg"}}}) {
    auto image = make_image(dir_ / file, "testsrc");
    auto reply =
        post_json(http, "/upload-frame", json{{"frame_base64", data_uri(image, mime)}}, ana.token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto res = http.Get(path_of(standin(), reply.body.at("url")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), served_as);
    // Byte for byte: the service keeps the uploaded image as it came and does not encode it again.
    EXPECT_EQ(res->body, read_file(image));
  }
  // No field, a number instead of a string, a media type that is not an image, and a PNG label on
  // bytes that are not an image. The last one shows that the label alone is not enough and the
  // content is examined.
  for (const json& body : {json::object(), json{{"frame_base64", 5}},
                           json{{"frame_base64", "data:text/plain;base64,aGk="}},
                           json{{"frame_base64", "data:image/png;base64,aGk="}}}) {
    auto reply = post_json(http, "/upload-frame", body, ana.token);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_TRUE(reply.body.is_object() && reply.body.contains("error")) << reply.body;
  }
  // A name of the right form that was never stored.
  EXPECT_EQ(http.Get("/files/frames/0123456789abcdef0123456789abcdef.png")->status, 404);
  // With %2F read as a slash, this name would lead out of the frames folder to the database in the
  // data folder above it. It must be answered like any unknown file.
  EXPECT_EQ(http.Get("/files/frames/..%2Fstandin.sqlite3")->status, 404);
}

TEST_F(Standin, GenerationRendersAPlayableTransitionAndCharges) {
  start();
  struct Case {
    const char* aspect_ratio;
    const char* model;
    const char* duration;
    int width, height, seconds, cost;
  };
  // The expected size follows the aspect ratio, and the cost follows model and duration: fast
  // takes 2 credits for 5 seconds and 4 for 10.
  const std::array<Case, 3> cases{{{"16:9", "balanced", "5", 640, 360, 5, 3},
                                   {"9:16", "fast", "5", 360, 640, 5, 2},
                                   {"1:1", "fast", "10", 480, 480, 10, 4}}};
  struct Run {
    SignedIn account;
    std::string id;
  };
  std::vector<Run> runs;
  auto http = client();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // One account for each case, because together they cost 3 + 2 + 4 = 9 credits and a new
    // account has 5.
    auto account = sign_in(standin(), "user" + std::to_string(i) + "@example.com");
    std::string first = upload(account.token, "testsrc");
    // The frames may also come as data URIs rather than upload URLs.
    std::string last = i == 2 ? data_uri(make_image(dir_ / "last.png", "color=c=red"), "image/png")
                              : upload(account.token, "color=c=red");
    auto reply =
        post_json(http, "/generate", generation(first, last, c.model, c.duration, c.aspect_ratio),
                  account.token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.at("status"), "processing");
    // Credits are taken when the job is accepted, not when it ends: for the first case the balance
    // is 5 - 3 = 2 while the status is still "processing".
    EXPECT_EQ(balance(account.token), 5 - c.cost) << c.model << " " << c.duration;
    runs.push_back({account, reply.body.at("generation_id")});
  }
  // Waiting starts only after the last submission, so the service holds several unfinished jobs at
  // once and has to keep their ids, owners and results apart.
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto done = wait_for_job(http, "/generate/poll", json{{"generation_id", runs[i].id}},
                             runs[i].account.token);
    ASSERT_EQ(done.at("status"), "completed") << done;
    EXPECT_EQ(done.at("generation_id"), runs[i].id);
    auto file = download(done.at("video_url"), "out" + std::to_string(i) + ".mp4");
    auto info = probe_video(file);
    EXPECT_NEAR(info.duration, c.seconds, 0.1) << c.aspect_ratio;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.pix_fmt, "yuv420p");
    // With the index ahead of the media data, a player can start before the whole file has
    // arrived.
    EXPECT_TRUE(index_at_front(read_file(file))) << "moov must precede mdat (+faststart)";
    // The same figure as right after the submission, so completing the job takes nothing more.
    EXPECT_EQ(balance(runs[i].account.token), 5 - c.cost) << "charged once";
  }

  // Browsers seek with Range requests.
  auto done = wait_for_job(http, "/generate/poll", json{{"generation_id", runs[0].id}},
                           runs[0].account.token);
  // The loop above saved the first case's video under this name; it is the reference for the
  // partial replies.
  auto whole = read_file(dir_ / "out0.mp4");
  // Both ends of a byte range are inclusive, so 100-199 asks for 100 bytes, the same as
  // substr(100, 100).
  auto part = http.Get(path_of(standin(), done.at("video_url")), {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole.substr(100, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"),
            "bytes 100-199/" + std::to_string(whole.size()));
  // The last byte is at size - 1, so a range that starts at size has nothing to give. The 416
  // reply still states the full length, with "*" in place of a range.
  auto past_end = http.Get(path_of(standin(), done.at("video_url")),
                           {{"Range", "bytes=" + std::to_string(whole.size()) + "-"}});
  ASSERT_TRUE(past_end);
  EXPECT_EQ(past_end->status, 416);
  EXPECT_EQ(past_end->get_header_value("Content-Range"), "bytes */" + std::to_string(whole.size()));
}

TEST_F(Standin, GenerationRefusesBadRequestsWithoutCharging) {
  start();
  auto ana = sign_in(standin(), "ana@example.com");
  auto bea = sign_in(standin(), "bea@example.com");
  std::string a = upload(ana.token, "testsrc"), b = upload(ana.token, "color=c=blue");
  std::string beas = upload(bea.token, "testsrc");
  struct Case {
    json body;
    int status;
    const char* error;
  };
  // Each case spoils one thing in an otherwise valid request. A frame uploaded by another account
  // gets the same error as an address on another site. The last two are valid requests whose price
  // is above the 5 credits of a new account.
  const std::vector<Case> cases{
      {generation(a, b, "ultra"), 400, "Unknown model: ultra"},
      {generation(a, b, "fast", "7"), 400, "Unsupported duration: 7"},
      {generation(a, b, "fast", "5", "4:3"), 400, "Unsupported aspect ratio: 4:3"},
      {generation("https://elsewhere.test/a.png", b), 400,
       "Invalid frame: not a frame uploaded to this account"},
      {generation(a, beas), 400, "Invalid frame: not a frame uploaded to this account"},
      {generation(a, "data:image/png;base64,aGk="), 400,
       "Invalid frame: frame bytes are not an image"},
      {generation(a, b, "cinematic-pro", "5"), 402, "Insufficient credits"},
      {generation(a, b, "cinematic", "10"), 402, "Insufficient credits"},
  };
  auto http = client();
  for (const auto& [body, status, error] : cases) {
    auto reply = post_json(http, "/generate", body, ana.token);
    // Cut to 200 characters because a body may carry an image as a data URI, which would flood the
    // failure output.
    EXPECT_EQ(reply.status, status) << body.dump().substr(0, 200);
    EXPECT_EQ(reply.body, (json{{"error", error}}));
  }
  // Checked after the whole list: a single refusal that took credits and did not return them would
  // show here.
  EXPECT_EQ(balance(ana.token), 5);

  // Someone else's job, or none at all, is not found; the reply stops the page's polling.
  auto started = post_json(http, "/generate", generation(a, b, "fast"), ana.token);
  ASSERT_EQ(started.status, 200);
  // A real job asked for with the wrong account, and the right account with an id that does not
  // exist. Both get the same reply, so it does not tell whether the id exists.
  for (const auto& [id, token] :
       {std::pair{started.body.at("generation_id").get<std::string>(), bea.token},
        std::pair{std::string("0123456789abcdef0123456789abcdef"), ana.token}}) {
    auto poll = post_json(http, "/generate/poll", json{{"generation_id", id}}, token);
    EXPECT_EQ(poll.status, 404);
    EXPECT_EQ(poll.body, (json{{"error", "Generation not found"}, {"status", "failed"}}));
  }
}

TEST_F(Standin, UpscaleTo2kMakesALargerCopyForOneCredit) {
  start();
  auto ana = sign_in(standin(), "ana@example.com");
  auto http = client();
  auto started =
      post_json(http, "/generate",
                generation(upload(ana.token, "testsrc"), upload(ana.token, "color=c=red"), "fast"),
                ana.token);
  ASSERT_EQ(started.status, 200);
  auto done = wait_for_job(http, "/generate/poll",
                           json{{"generation_id", started.body.at("generation_id")}}, ana.token);
  ASSERT_EQ(done.at("status"), "completed") << done;
  std::string video_url = done.at("video_url");
  // The fast model took 2 of 5 credits. The upscale then takes 1 more at submission and nothing on
  // completion, hence 2 at both later checks.
  EXPECT_EQ(balance(ana.token), 3);

  auto submitted =
      post_json(http, "/upscale",
                json{{"target", "2k"}, {"upscaler", "topaz"}, {"video_url", video_url}}, ana.token);
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  EXPECT_EQ(balance(ana.token), 2);
  // The two URLs from the submission identify the job when polling; no separate id is sent. They
  // have to go back under the same names.
  json poll{{"response_url", submitted.body.at("response_url")},
            {"status_url", submitted.body.at("status_url")}};
  auto upscaled = wait_for_job(http, "/upscale/poll", poll, ana.token);
  ASSERT_EQ(upscaled.at("status"), "completed") << upscaled;
  auto info = probe_video(download(upscaled.at("video_url"), "up.mp4"));
  // The source is 640 by 360, so 2k means four times each side here, with the aspect ratio and the
  // duration kept.
  EXPECT_EQ(info.width, 2560);
  EXPECT_EQ(info.height, 1440);
  EXPECT_NEAR(info.duration, 5, 0.1);
  EXPECT_EQ(info.pix_fmt, "yuv420p");
  EXPECT_TRUE(index_at_front(read_file(dir_ / "up.mp4")));
  EXPECT_EQ(balance(ana.token), 2);

  auto bea = sign_in(standin(), "bea@example.com");
  struct Case {
    json body;
    const char* error;
  };
  // One wrong field in each body. The requests come from the account that owns the video, so
  // ownership is not the reason in the first two cases.
  for (const auto& [body, error] : std::vector<Case>{
           {{{"target", "2k"}, {"upscaler", "magic"}, {"video_url", video_url}},
            "Unknown upscaler: magic"},
           {{{"target", "8k"}, {"upscaler", "topaz"}, {"video_url", video_url}},
            "Unsupported target: 8k"},
           {{{"target", "2k"},
             {"upscaler", "topaz"},
             {"video_url", "https://elsewhere.test/v.mp4"}},
            "Unknown video: not a video made for this account"},
       }) {
    auto reply = post_json(http, "/upscale", body, ana.token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (json{{"error", error}}));
  }
  // The video exists and the request is complete; only the account differs.
  auto foreign =
      post_json(http, "/upscale",
                json{{"target", "2k"}, {"upscaler", "topaz"}, {"video_url", video_url}}, bea.token);
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(post_json(http, "/upscale/poll", poll, bea.token).status, 404);
  // The response URL stands in both fields. The job belongs to this account, yet it is not found,
  // because each URL must fit its own field.
  json mismatched{{"response_url", poll["response_url"]}, {"status_url", poll["response_url"]}};
  EXPECT_EQ(post_json(http, "/upscale/poll", mismatched, ana.token).body,
            (json{{"error", "Upscale not found"}, {"status", "failed"}}));
  EXPECT_EQ(balance(ana.token), 2);
  EXPECT_EQ(balance(bea.token), 5);
}

TEST_F(Standin, CheckoutPaysOnceAndReturnsToTheApp) {
  start();
  auto ana = sign_in(standin(), "ana@example.com");
  auto http = client();
  auto checkout = [&](const char* pack) {
    // Creating a checkout needs the bearer. The page and its buttons are then requested without
    // one, so the id in the path alone selects the checkout.
    auto reply = post_json(http, "/credits/checkout", json{{"pack", pack}}, ana.token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return path_of(standin(), reply.body.at("checkout_url"));
  };

  std::string starter = checkout("starter");
  auto page = http.Get(starter);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Starter pack"), std::string::npos);
  EXPECT_NE(page->body.find("Pay $5"), std::string::npos);
  EXPECT_NE(page->body.find("ana@example.com"), std::string::npos);

  struct Step {
    std::string path;
    int status;
    const char* location;
    int balance_after;
  };
  // Opened before the first checkout is paid, to show that settling one leaves the other open.
  std::string studio = checkout("studio");
  // The steps build on each other, so their order matters. Paying the starter checkout raises the
  // balance from 5 to 10; paying again gives the same redirect but no credits. A paid checkout
  // cannot be cancelled, and a cancelled one cannot be paid: both give 409. An empty location
  // means that the reply has no such header.
  for (const auto& [path, status, location, balance_after] : std::vector<Step>{
           {starter + "/pay", 303, "trevane://localhost/payment-success", 10},
           {starter + "/pay", 303, "trevane://localhost/payment-success", 10},  // not twice
           {starter + "/cancel", 409, "", 10},
           {studio + "/cancel", 303, "trevane://localhost/payment-cancel", 10},
           {studio + "/pay", 409, "", 10},
           {"/checkout/0123456789abcdef0123456789abcdef/pay", 404, "", 10},
       }) {
    // The client does not follow the redirect, so the 303 and its app link can be checked
    // directly. A 303 tells a browser to go on with a GET rather than repeat the POST.
    auto res = http.Post(path, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_EQ(res->get_header_value("Location"), location) << path;
    EXPECT_EQ(balance(ana.token), balance_after) << path;
  }
  EXPECT_NE(http.Get(starter)->body.find("complete"), std::string::npos);

  auto unknown = post_json(http, "/credits/checkout", json{{"pack", "mega"}}, ana.token);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, (json{{"error", "Unknown pack: mega"}}));
  EXPECT_EQ(http.Get("/checkout/0123456789abcdef0123456789abcdef")->status, 404);
}

TEST_F(Standin, TelemetryAcceptsReportsFromThePageOrigin) {
  start();
  auto http = client();
  // The page's origin differs from the service's, and a JSON POST is not a simple request under
  // the CORS rules. A browser therefore sends this OPTIONS request first and drops the report
  // unless the reply allows the method and the header.
  auto preflight =
      http.Options("/telemetry/error", {{"Origin", "trevane://localhost"},
                                        {"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"),
            std::string::npos);
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Content-Type"),
            std::string::npos);

  for (const json& report :
       {json{{"message", "Generation failed"}, {"step", "generating"}, {"user_id", "u-1"}},
        json{{"message", "Error: boom"}, {"step", "extracting"}}}) {
    auto res = http.Post("/telemetry/error", {{"Origin", "trevane://localhost"}}, report.dump(),
                         "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  // A report without a message is refused. The origin header must be on the error reply too, or a
  // browser would hide the status from the page's script.
  auto bad = http.Post("/telemetry/error", "{\"step\":\"x\"}", "application/json");
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->get_header_value("Access-Control-Allow-Origin"), "*");

  // Read while the process is still running, so a report has to be in the file by the time its 204
  // is sent. The log holds one JSON object per line; two lines mean that the refused report left
  // no trace.
  std::ifstream log(dir_ / "data" / "telemetry.log");
  std::vector<json> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(parse_json(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("message"), "Generation failed");
  EXPECT_EQ(lines[0].at("step"), "generating");
  EXPECT_EQ(lines[0].at("user_id"), "u-1");
  EXPECT_TRUE(std::regex_match(lines[0].at("received_at").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // A field that the report did not have is left out of the log entry, not written as null.
  EXPECT_FALSE(lines[1].contains("user_id"));
}

TEST_F(Standin, UpdateEndpointAnswersNoUpdateByDefault) {
  start();
  auto http = client();
  // The last part of the path is the version that the caller runs. With no offer configured the
  // answer is 204, which has no body to parse.
  auto res = http.Get("/update/linux/x86_64/1.0.2");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
}

TEST_F(Standin, UpdateOfferCarriesASignedPackage) {
  // A key pair and a signed package, made with the minisign tool as a release would be.
  auto key = (dir_ / "key.pub").string(), secret = (dir_ / "key.sec").string();
  // -W makes a key without a password, so neither this command nor the signing below stops at a
  // prompt.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", key, "-s", secret}).first, 0);
  auto package = dir_ / "trevane-1.1.0";
  write_file(package, "#!/bin/sh\necho trevane 1.1.0\n");
  ASSERT_EQ(run({"minisign", "-S", "-W", "-s", secret, "-m", package.string()}).first, 0);
  auto signature = package.string() + ".minisig";
  // The option takes version, package and signature file, separated by colons. It comes after the
  // signing because both files must exist by then.
  start({"--offer-update", "1.1.0:" + package.string() + ":" + signature});
  auto http = client();

  struct Case {
    const char* current;
    int status;
  };
  // Versions are compared by precedence, not as text: 1.1.0-beta.2 is a pre-release and ranks
  // below 1.1.0, so it is offered the update. The same version and a later one get 204, and a word
  // that is not a version gets 400.
  for (auto [current, status] : std::array<Case, 5>{{{"1.0.2", 200},
                                                     {"1.1.0-beta.2", 200},
                                                     {"1.1.0", 204},
                                                     {"2.0.0", 204},
                                                     {"latest", 400}}}) {
    auto res = http.Get(std::string("/update/linux/x86_64/") + current);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << current;
    if (status == 204) {
      EXPECT_TRUE(res->body.empty());
    }
  }

  auto offer = get_json(http, "/update/linux/x86_64/1.0.2");
  EXPECT_EQ(offer.body.at("version"), "1.1.0");
  EXPECT_FALSE(offer.body.at("notes").get<std::string>().empty());
  EXPECT_TRUE(std::regex_match(offer.body.at("pub_date").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(offer.body.at("signature"), read_file(signature));
  auto downloaded = http.Get(path_of(standin(), offer.body.at("url")));
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->status, 200);
  EXPECT_EQ(downloaded->body, read_file(package));

  // What the app receives verifies with the public key.
  write_file(dir_ / "got", downloaded->body);
  write_file(dir_ / "got.minisig", offer.body.at("signature").get<std::string>());
  // -m names the file to check and -x its signature. Both were written from the HTTP replies, so
  // the check covers what was transferred rather than the originals.
  auto [code, output] = run({"minisign", "-V", "-p", key, "-m", (dir_ / "got").string(), "-x",
                             (dir_ / "got.minisig").string()});
  EXPECT_EQ(code, 0) << output;
}

// A port that a stand-in listens on is refused to a second one (the test build's fixed port,
// with the tests of two checkouts running at once): listening side by side, they would share
// the connections and each see part of the other's sign-ins. Once the first has ended, the
// port is free again at once.
TEST_F(Standin, APortInUseIsRefusedUntilItsStandinEnds) {
  start();
  auto ana = sign_in(standin(), "ana@example.com");
  const std::vector<std::string> same_port = {"--port", std::to_string(standin().port())};
  // The second process gets its own data folder, so the shared port is the only thing that can
  // keep it from starting.
  TempDir other;
  EXPECT_THROW(StandinProcess(other / "data", same_port), std::runtime_error);

  EXPECT_EQ(standin().stop(), 0);
  StandinProcess next(other / "data", same_port);
  EXPECT_EQ(next.port(), std::stoi(same_port[1]));
  EXPECT_EQ(sign_in(next, "ana@example.com").user.at("email"), "ana@example.com");
}

TEST_F(Standin, RestartKeepsAccountsAndFailsInterruptedJobs) {
  // Jobs wait a minute before they start, so the generation is surely running at the stop.
  start({"--fault", "slow-jobs", "--fault-delay-ms", "60000"});
  auto ana = sign_in(standin(), "ana@example.com");
  auto http = client();
  auto started = post_json(
      http, "/generate", generation(upload(ana.token, "testsrc"), upload(ana.token, "color=c=red")),
      ana.token);
  ASSERT_EQ(started.status, 200);
  // The default generation costs 3, so 5 - 3 = 2. The credits are already taken when the process
  // ends, which is what the refund after the restart has to undo.
  EXPECT_EQ(balance(ana.token), 2);
  json poll{{"generation_id", started.body.at("generation_id")}};
  EXPECT_EQ(post_json(http, "/generate/poll", poll, ana.token).body.at("status"), "processing");

  struct Case {
    const char* how;
    std::function<int(StandinProcess&)> end;
  };
  // The first round stops the process that holds the waiting job. The second kills the one started
  // in the first round, when the job has already failed and been refunded, so a balance of 5 again
  // shows that the refund is not repeated.
  for (const auto& [how, end] : std::array<Case, 2>{
           {{"stopped", &StandinProcess::stop}, {"killed", &StandinProcess::kill}}}) {
    // A clean stop gives exit code 0; an end by a signal is reported as the negative signal
    // number.
    EXPECT_EQ(end(standin()), std::string_view(how) == "stopped" ? 0 : -SIGKILL) << how;
    // No fault options this time, but the same data folder, so accounts, tokens and jobs come from
    // the database.
    start();
    auto again = client();
    auto me = get_json(again, "/auth/me", ana.token);
    EXPECT_EQ(me.status, 200) << how;
    EXPECT_EQ(me.body,
              (json{{"credits", 5}, {"email", "ana@example.com"}, {"id", ana.user.at("id")}}))
        << how << ": the interrupted job's credits come back";
    EXPECT_EQ(post_json(again, "/generate/poll", poll, ana.token).body,
              (json{{"error", "Interrupted by a service restart"},
                    {"generation_id", poll["generation_id"]},
                    {"status", "failed"}}))
        << how;
    EXPECT_EQ(sign_in(standin(), "ana@example.com").user.at("id"), ana.user.at("id")) << how;
  }
}

TEST_F(Standin, FaultsAnswerAsBrokenServicesDo) {
  // The options for one process and the check to run against it. An ASSERT inside a check leaves
  // only that lambda, so the loop still stops the process and goes on with the next case.
  struct Case {
    std::vector<std::string> options;
    std::function<void(Standin&, const SignedIn&)> check;
  };
  // The part after @ limits a fault to one path. Sign-in uses other paths, so it works under each
  // of these faults.
  const std::vector<Case> cases{
      {{"--fault", "html-error-page@/credits"},
       [](Standin& t, const SignedIn& ana) {
         auto http = t.client();
         auto res = http.Get("/credits", bearer(ana.token));
         ASSERT_TRUE(res);
         EXPECT_EQ(res->status, 524);
         EXPECT_TRUE(res->body.starts_with("<!DOCTYPE html>"));
         EXPECT_NE(res->body.find("error code:"), std::string::npos);
         EXPECT_EQ(get_json(http, "/auth/me", ana.token).status, 200) << "only the scoped path";
       }},
      {{"--fault", "5xx@/generate"},
       [](Standin& t, const SignedIn& ana) {
         auto http = t.client();
         // The empty body would not pass as a generation request; the fault has to answer before
         // the body is looked at.
         auto reply = post_json(http, "/generate", json::object(), ana.token);
         EXPECT_EQ(reply.status, 500);
         EXPECT_EQ(reply.body, (json{{"error", "Internal server error"}}));
       }},
      {{"--fault", "unauthorized@/generate/poll"},
       [](Standin& t, const SignedIn& ana) {
         auto http = t.client();
         // The token is valid and the id is not a real job, so the 401 can only come from the
         // fault.
         auto reply = post_json(http, "/generate/poll", json{{"generation_id", "0"}}, ana.token);
         EXPECT_EQ(reply.status, 401);
         EXPECT_EQ(reply.body, (json{{"error", "Unauthorized"}}));
         EXPECT_EQ(get_json(http, "/auth/me", ana.token).status, 200) << "only the scoped path";
       }},
      {{"--fault", "unknown-video@/generate/poll"},
       [](Standin& t, const SignedIn& ana) {
         // Here the poll reports success with a video_url, and only the fetch of that address
         // fails. The fault changes the reply, not the job.
         auto done = t.generate_and_wait(ana.token);
         ASSERT_EQ(done.at("status"), "completed");
         auto http = t.client();
         auto video = http.Get(path_of(t.standin(), done.at("video_url")));
         ASSERT_TRUE(video);
         EXPECT_EQ(video->status, 404);
         EXPECT_EQ(json::parse(video->body), (json{{"error", "Not found"}}));
         EXPECT_EQ(t.balance(ana.token), 2) << "the job itself completed and was charged";
       }},
      {{"--fault", "drop@/credits"},
       [](Standin& t, const SignedIn& ana) {
         auto http = t.client();
         auto res = http.Get("/credits", bearer(ana.token));
         // An empty result means that no HTTP reply came at all, unlike an error status. The next
         // request shows that the service itself is still running.
         EXPECT_FALSE(res) << "the connection closes without a reply";
         EXPECT_EQ(get_json(http, "/auth/me", ana.token).status, 200);
       }},
      {{"--fault", "slow@/credits", "--fault-delay-ms", "300"},
       [](Standin& t, const SignedIn& ana) {
         auto begin = std::chrono::steady_clock::now();
         EXPECT_EQ(t.balance(ana.token), 5);
         // Only a lower bound: the request may take longer on a busy machine, but not less than
         // the delay.
         EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
       }},
      {{"--fault", "fail-jobs@/generate"},
       [](Standin& t, const SignedIn& ana) {
         auto done = t.generate_and_wait(ana.token);
         EXPECT_EQ(done.at("status"), "failed");
         EXPECT_EQ(done.at("error"), "Rendering failed (injected fault)");
         EXPECT_FALSE(done.contains("video_url"));
         // The 3 credits taken at submission come back: 5 - 3 + 3 = 5.
         EXPECT_EQ(t.balance(ana.token), 5) << "a failed job is refunded";
       }},
      {{"--ffmpeg", "/nonexistent/ffmpeg"},
       [](Standin& t, const SignedIn& ana) {
         // The service starts even though the program is missing; the error appears only when a
         // job tries to run it, and it ends that job alone.
         auto done = t.generate_and_wait(ana.token);
         EXPECT_EQ(done.at("status"), "failed");
         EXPECT_TRUE(done.at("error").get<std::string>().starts_with(
             "Rendering failed: cannot start /nonexistent/ffmpeg"))
             << done;
         EXPECT_EQ(t.balance(ana.token), 5);
       }},
  };
  for (const auto& [options, check] : cases) {
    SCOPED_TRACE(options[1]);
    start(options);
    // The cases share one data folder, so a reused address is a reused account. A case that spends
    // credits has uploaded frames first, which moves the counter: the first four cases use ana+0,
    // the next three ana+2 and the last ana+4. Each check therefore starts from 5 credits.
    check(*this, sign_in(standin(), "ana+" + std::to_string(frames_) + "@example.com"));
    // Ends this process before the next start() builds a new one on the same data folder.
    standin().stop();
  }
}

}  // namespace
}  // namespace trevane::standin::testing
