// The real window under Xvfb with a session bus of its own: start-up, the page bridge, the
// permission checks, deep links from a second start, and local files for the page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "desktop.hpp"
#include "platform/base64.hpp"
#include "test_support.hpp"
#include "x11_peer.hpp"

namespace trevane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string probe_executable() {
  return (build_dir() / "tests/shell_window/trevane-shell-probe").string();
}
std::string app_executable() {
  return (build_dir() / "src/shell/trevane").string();
}

// Collects the probe page's reports (POST /report with {"name", ...}).
class ReportServer {
 public:
  // The handlers run on the server's own threads and share their state with the test through
  // mutex_ and changed_. Binding comes before the thread starts, so port() is valid as soon as the
  // constructor returns.
  ReportServer() {
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      // Parsing without exceptions turns a malformed body into a discarded value, which the
      // is_object() check then drops.
      auto report = json::parse(req.body, nullptr, false);
      res.set_header("Access-Control-Allow-Origin", "*");
      if (!report.is_object()) return;
      std::lock_guard lock(mutex_);
      // A multimap keeps repeated reports of one name; wait_for() returns one of them.
      reports_.emplace(report.value("name", ""), report);
      changed_.notify_all();
    });
    // Never answers while the test runs: a command still at work.
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        hung_ = true;
        changed_.notify_all();
      }
      // Polls in short steps so that this handler holds up the destructor by about 100 ms at most;
      // stopping_ is atomic because it is read here without the lock.
      for (const auto end = std::chrono::steady_clock::now() + wait_scaled(60s);
           !stopping_ && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
      res.status = 500;
    });
    // Answers once the test calls release(): a page that waits before it subscribes.
    server_.Get("/go", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // The predicate also covers a release() that came before this request. After 60 s, scaled,
      // the page gets its answer anyway.
      changed_.wait_for(lock, wait_scaled(60s), [&] { return released_ || stopping_; });
      res.set_header("Access-Control-Allow-Origin", "*");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Sets stopping_ first so that waiting handlers return; stop() and join() could otherwise take
  // as long as their time limits. Setting it under the lock keeps the /go handler from missing the
  // wake-up between its check and its sleep.
  ~ReportServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  bool wait_for_hang(std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait_scaled(timeout), [&] { return hung_; });
  }

  // The report of that name; a null value when none came in time (`timeout` scaled).
  json wait_for(const std::string& name, std::chrono::seconds timeout = 60s) {
    // Reports are kept after being read, so a test may ask in any order and more than once. With 0
    // s it only looks at what has already arrived.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait_scaled(timeout), [&] { return reports_.contains(name); });
    auto it = reports_.find(name);
    return it == reports_.end() ? json() : it->second;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  // Started in the constructor's body, when the members below exist too, and joined before any of
  // them is destroyed.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::string, json> reports_;
  bool hung_ = false;
  bool released_ = false;
  std::atomic<bool> stopping_ = false;
};

// Gives each test its own home folder, desktop and report server. The tests hold their programs in
// local variables, so these are stopped before the members here are torn down. home_ is declared
// first because file_ is built from it, and it is removed only after the desktop and the server
// are gone.
class ShellWindow : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return home_.path() / "app.log"; }
  std::string log_text() const { return std::filesystem::exists(log()) ? read_file(log()) : ""; }

  // The path is put in as it is, with its space; `extra` must bring its own leading &.
  std::string start_link(const std::string& extra = "") const {
    return "trevane://probe/start?port=" + std::to_string(reports_.port()) +
           "&file=" + file_.string() + extra;
  }

  // Each start within a test gets the same home, display, bus and log, so a second start runs in
  // the same session as the first. Letting go of the result stops the process.
  std::unique_ptr<Process> start(const std::string& executable,
                                 const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, desktop_.env(home_.path()), log());
  }

  // A failed assertion here makes googletest skip the test body. The 16 bytes written are what the
  // range checks count on.
  void SetUp() override {
    ASSERT_EQ(desktop_.error(), "");
    write_file(file_, "0123456789abcdef");
  }

  TempDir home_;
  Desktop desktop_;
  ReportServer reports_;
  std::filesystem::path file_ = home_.path() / "sample file.txt";
};

TEST_F(ShellWindow, StartWithoutAUsableDisplayEndsWithCode101) {
  auto env = desktop_.env(home_.path());
  env["DISPLAY"] = ":9999";
  env.erase("WAYLAND_DISPLAY");
  Process app({app_executable()}, env, log());
  // A timeout (nullopt) or an end by a signal (negative) fails this comparison as well.
  EXPECT_EQ(app.wait(wait_scaled(60s)), 101);
  EXPECT_NE(log_text().find("cannot open display"), std::string::npos) << log_text();
}

TEST_F(ShellWindow, TheApplicationShowsItsPage) {
  auto app = start(app_executable());
  // The page draws within a few seconds; until then the screen is one colour.
  const auto shot = home_.path() / "window.png";
  int colours = 0;
  // Ten colours stand for a drawn page. A failed screenshot leaves the last count, and the loop
  // tries again after 500 ms while time remains.
  for (const auto end = std::chrono::steady_clock::now() + wait_scaled(30s);
       colours < 10 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(500ms);
    if (desktop_.screenshot(shot)) colours = colour_count(shot);
  }
  EXPECT_GE(colours, 10) << log_text();
  auto geometry = window_geometry(desktop_.display(), "Trevane");
  EXPECT_EQ(geometry.width, 1200);
  EXPECT_EQ(geometry.height, 800);
  EXPECT_EQ(geometry.min_width, 900);
  EXPECT_EQ(geometry.min_height, 600);
  // wait(0ms) looks once: no value means that the process is still running.
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
}

TEST_F(ShellWindow, PageCallsReachTheCommandsAndPlatformCallsAreChecked) {
  auto app = start(probe_executable(), {start_link()});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();

  EXPECT_EQ(reports_.wait_for("bridge")["value"], "function,function,function");

  // The page gets what the command itself answers (same dispatcher, same folders).
  auto expected = invoke(make_state(), "load_history");
  auto history = reports_.wait_for("load_history");
  EXPECT_EQ(history["ok"], expected.ok);
  // Success carries JSON and failure plain text, so the two are compared differently.
  if (expected.ok)
    EXPECT_EQ(history["value"], json::parse(expected.payload));
  else
    EXPECT_EQ(history["error"], expected.payload);

  struct Refusal {
    const char* check;
    const char* text;
  };
  // Each refusal must reach the page as a failed call with exactly this text, so a reworded
  // message has to be changed here too.
  for (const auto& [check, text] : std::initializer_list<Refusal>{
           {"unknown", "Command x not found"},
           {"refused_setter", "Command plugin:window|set_title not allowed by ACL"},
           {"refused_two_step_update", "Command plugin:updater|download not allowed by ACL"},
           {"open_file_url", "Not allowed to open url file:///etc/hostname"},
           {"install_without_check", "No update to install: check for updates first"},
           {"bad_dialog_options",
            "invalid args `options` for command `open`: multiple must be a boolean"},
       }) {
    auto report = reports_.wait_for(check);
    EXPECT_EQ(report["ok"], false) << check;
    EXPECT_EQ(report["error"], text) << check;
    EXPECT_EQ(report["isError"], true) << check;  // an Error whose message is the plain text
  }
  auto bad_args = reports_.wait_for("bad_args");
  EXPECT_EQ(bad_args["ok"], false);
  EXPECT_TRUE(bad_args["error"].get<std::string>().starts_with(
      "invalid args `path` for command `open_folder`"))
      << bad_args;

  EXPECT_EQ(reports_.wait_for("version")["value"], "1.0.2");
  EXPECT_EQ(reports_.wait_for("name")["value"], "Trevane");
  EXPECT_EQ(reports_.wait_for("scale")["value"], 1);

  // Nothing was picked or dropped, so no file is readable through the file facility.
  auto read = reports_.wait_for("read_outside_scope");
  EXPECT_EQ(read["ok"], false);
  EXPECT_EQ(read["error"], "forbidden path: " + file_.string());

  // The page's origin keeps local storage (theme, onboarding flag).
  EXPECT_EQ(reports_.wait_for("local_storage")["value"], "kept");

  // The page may fetch a local file through its URL.
  EXPECT_EQ(reports_.wait_for("fetch_file")["value"], "0123456789abcdef");
}

TEST_F(ShellWindow, ASecondStartHandsItsLinkToTheRunningPage) {
  auto first = start(probe_executable(), {start_link()});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();

  // The %2B must arrive still encoded; decoding it on the way would make it a plus sign.
  const std::string link = "trevane://host/auth/verify?token=a%2Bb";
  auto second = start(probe_executable(), {link});
  // The second process passes its link on and must then end with 0, while the first keeps running.
  EXPECT_EQ(second->wait(wait_scaled(60s)), 0) << log_text();

  auto delivered = reports_.wait_for("deep_link");
  EXPECT_EQ(delivered["value"], json::array({link})) << log_text();
  EXPECT_FALSE(first->wait(0ms).has_value()) << "the first instance ended";
}

TEST_F(ShellWindow, LocalFilesAreServedWithRangesOnlyWithTheToken) {
  auto app = start(probe_executable(), {start_link()});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  const std::string url = reports_.wait_for("file_url")["value"];
  std::smatch parts;
  // The groups are the port, the token and the encoded path. `parts` points into `url`, which
  // therefore has to be a named string that stays alive.
  ASSERT_TRUE(std::regex_match(url, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)/([^/]+)/(.+))")))
      << url;
  httplib::Client client("127.0.0.1", std::stoi(parts[1]));
  const std::string token = parts[2], encoded = parts[3];

  auto whole = client.Get("/" + token + "/" + encoded);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789abcdef");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  // Both ends of the range count, so 2-5 is four bytes of the 16.
  auto part = client.Get("/" + token + "/" + encoded, {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/16");

  auto tail = client.Get("/" + token + "/" + encoded, {{"Range", "bytes=-3"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "def");

  auto beyond = client.Get("/" + token + "/" + encoded, {{"Range", "bytes=99-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);

  // Changes one character and keeps the length; picking B when it is already A makes sure that the
  // token really differs.
  std::string wrong = token;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  struct Refused {
    std::string path;
    int status;
  };
  // The status tells the two checks apart: 403 for a missing or wrong token, 404 for the right
  // token with an unusable path. Each of these answers must have an empty body.
  for (const auto& [path, status] : std::initializer_list<Refused>{
           {"/" + encoded, 403},                         // no token
           {"/" + wrong + "/" + encoded, 403},           // another token
           {"/" + token + "/%2Fno%2Fsuch%2Ffile", 404},  // the token, no such file
           {"/" + token + "/relative.txt", 404},         // not an absolute path
       }) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_TRUE(res->body.empty()) << path;
  }
}

TEST_F(ShellWindow, RestartReplacesTheProcessWithAFreshStart) {
  auto app = start(probe_executable(), {start_link("&restart=1")});
  auto restarted = reports_.wait_for("restarted");
  ASSERT_FALSE(restarted.is_null()) << log_text();
  // Same process, new image, started without the link of the first start.
  EXPECT_EQ(restarted["ok"], true);
  EXPECT_EQ(restarted["value"], nullptr);
  EXPECT_TRUE(reports_.wait_for("restarting", 0s).is_null()) << "restart answered the page";
  // Process watches the id it started, so no exit here shows that the restart kept that id instead
  // of starting a second process and ending the first.
  EXPECT_FALSE(app->wait(0ms).has_value()) << log_text();
}

TEST_F(ShellWindow, ClosingTheWindowEndsTheProcessWithoutWaitingForCommands) {
  auto app =
      start(probe_executable(), {start_link("&hang=" + (home_.path() / "out.mp4").string())});
  ASSERT_FALSE(reports_.wait_for("hang_started").is_null()) << log_text();
  // Makes sure that the request is under way before the window closes; otherwise the test could
  // pass with nothing to wait for.
  ASSERT_TRUE(reports_.wait_for_hang());
  ASSERT_TRUE(close_window(desktop_.display(), "Trevane"));
  // The /hang handler holds its request for up to 60 s, and both limits scale alike, so an end
  // within 20 s shows that the process did not wait for it.
  EXPECT_EQ(app->wait(wait_scaled(20s)), 0) << log_text();
}

TEST_F(ShellWindow, DroppedFilesReachThePageWithTheirPositionAndBecomeReadable) {
  auto app = start(probe_executable(), {start_link()});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  // The name has a space, a non-ASCII letter and a #, which would start a fragment in an unescaped
  // URL.
  const auto dropped = home_.path() / "clip ä#1.png";
  write_file(dropped, "not really a png");

  EXPECT_EQ(drop_files(desktop_.display(), "Trevane", {dropped.string()}, {{100, 80}, {300, 200}}),
            "");
  auto drop = reports_.wait_for("drag_drop");
  ASSERT_FALSE(drop.is_null()) << log_text();
  EXPECT_EQ(drop["value"], json({{"type", "drop"},
                                 {"paths", {dropped.string()}},
                                 {"position", {{"x", 300}, {"y", 200}}}}));
  EXPECT_EQ(reports_.wait_for("drag_enter")["value"]["paths"], json::array({dropped.string()}));
  // The drop itself makes the file readable: without one, the page is refused, as the
  // read_outside_scope check shows.
  auto read = reports_.wait_for("drop_read");
  EXPECT_EQ(read["ok"], true) << read;
  EXPECT_EQ(read["value"], platform::base64_encode("not really a png"));
}

TEST_F(ShellWindow, ADroppedFileWhosePathIsNotTextIsOnlyShownAsUnusable) {
  auto app = start(probe_executable(), {start_link()});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  const auto latin = home_.path() / "caf\xE9.mp4";  // a name written in Latin-1
  const auto plain = home_.path() / "plain.png";
  write_file(latin, "latin");
  write_file(plain, "plain");

  EXPECT_EQ(drop_files(desktop_.display(), "Trevane", {latin.string(), plain.string()},
                       {{100, 80}, {300, 200}}),
            "");
  auto drop = reports_.wait_for("drag_drop");
  ASSERT_FALSE(drop.is_null()) << log_text();
  // A lone byte E9 is not valid UTF-8, so that path cannot go into JSON text as it is. It is
  // listed under unusable with U+FFFD in place of the byte, and the good file of the same drop
  // still comes through.
  EXPECT_EQ(drop["value"], json({{"type", "drop"},
                                 {"paths", {plain.string()}},
                                 {"unusable", {(home_.path() / "caf\uFFFD.mp4").string()}},
                                 {"position", {{"x", 300}, {"y", 200}}}}));
  EXPECT_EQ(reports_.wait_for("drop_read")["value"], platform::base64_encode("plain"));
}

TEST_F(ShellWindow, AFilePickedInTheDialogReachesThePageAndBecomesReadable) {
  const auto picked = home_.path() / "Picked Clip.PNG";
  write_file(picked, "picked bytes");
  auto app = start(probe_executable(), {start_link("&dialog=1")});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  EXPECT_EQ(type_into_dialog(desktop_.display(), picked.string()), "");
  auto answer = reports_.wait_for("dialog");
  EXPECT_EQ(answer["value"], picked.string()) << answer;
  auto read = reports_.wait_for("dialog_read");
  EXPECT_EQ(read["value"], platform::base64_encode("picked bytes")) << read;
}

TEST_F(ShellWindow, TheDialogRefusesAFileInAFolderWhoseNameIsNotText) {
  const auto parent = home_.path() / "pick";
  // The escape ends before the o, which is no hex digit; a name going on with a to f would need
  // the literal split.
  const auto folder = parent / "Vid\xE9os";  // a folder name written in Latin-1
  std::filesystem::create_directories(folder);
  write_file(folder / "clip.png", "picked bytes");
  auto app = start(probe_executable(), {start_link("&dialog=1&folder=" + parent.string())});
  ASSERT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  // Into the only folder, then the file by its name there.
  EXPECT_EQ(press_in_dialog(desktop_.display(), {"Down", "Return"}), "");
  // A bare name, so it is looked up in the folder the dialog has just entered.
  EXPECT_EQ(type_into_dialog(desktop_.display(), "clip.png"), "");
  auto answer = reports_.wait_for("dialog");
  EXPECT_EQ(answer["ok"], false) << answer;
  EXPECT_EQ(answer["error"],
            "path is not valid UTF-8: " + (parent / "Vid\uFFFDos/clip.png").string());
}

TEST_F(ShellWindow, ThePagePlaysALocalVideo) {
  const auto clip = home_.path() / "clip one.mp4";
  // One second of a test pattern, 160 by 90 pixels; the size reported by the page below must match
  // it. Needs ffmpeg on the PATH.
  const std::string make =
      "ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=10 -t 1 "
      "-pix_fmt yuv420p -y '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto app = start(probe_executable(), {start_link("&video=" + clip.string())});
  auto video = reports_.wait_for("video");
  EXPECT_EQ(video["ok"], true) << video << log_text();
  EXPECT_EQ(video["value"], json({{"width", 160}, {"height", 90}}));
  const auto shot = home_.path() / "probe.png";
  EXPECT_TRUE(desktop_.screenshot(shot));
}

TEST_F(ShellWindow, LinksOfSeveralStartsBeforeThePageListensAreEachDeliveredInOrder) {
  auto first = start(probe_executable(), {start_link("&late=1")});
  ASSERT_FALSE(reports_.wait_for("waiting").is_null()) << log_text();
  const std::vector<std::string> links{"trevane://host/auth/verify?token=one",
                                       "trevane://host/payment-success"};
  for (const auto& link : links) {
    // Waiting for each start to end before the next one fixes the order that is checked below.
    auto second = start(probe_executable(), {link});
    ASSERT_EQ(second->wait(wait_scaled(60s)), 0) << log_text();
  }
  reports_.release();  // only now does the page subscribe

  // One event per start, in the order of the starts: the first start's own link, then the two.
  auto own = reports_.wait_for("deep_link_0")["value"];
  ASSERT_EQ(own.size(), 1u) << own << log_text();
  EXPECT_NE(own[0].get<std::string>().find("/start?"), std::string::npos) << own;
  EXPECT_EQ(reports_.wait_for("deep_link_1")["value"], json::array({links[0]})) << log_text();
  EXPECT_EQ(reports_.wait_for("deep_link_2")["value"], json::array({links[1]})) << log_text();
  // A passing run waits out this whole second: it shows that no fourth event follows in that time.
  EXPECT_TRUE(reports_.wait_for("deep_link_3", 1s).is_null());
}

TEST_F(ShellWindow, CommandLineOptionsAreIgnoredAndTheLinkStillArrives) {
  auto app = start(probe_executable(),
                   {"--help", "--no-such-option", start_link(), "-x", "--gapplication-service"});
  // Waiting for the page first means that the log already holds what start-up wrote when it is
  // searched below.
  EXPECT_FALSE(reports_.wait_for("done").is_null()) << log_text();
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
  EXPECT_EQ(log_text().find("Unknown option"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace trevane::testing
