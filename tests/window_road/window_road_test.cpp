// The whole application in its real window, against the account-service stand-in on the
// address the test build has compiled in: start-up, sign-in by e-mailed link, one transition
// with upscaling from two dropped clips, and the history; a long history whose rows show their
// frames without loading the media of rows far from view. The page is driven as a user would:
// clicks and keys through XTest, files dropped through X drag-and-drop, buttons found by their
// text in the page's accessibility tree, which tells where each stands on the screen.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "desktop.hpp"
#include "history_rows.hpp"
#include "page_text.hpp"
#include "screen_pixels.hpp"
#include "screen_stills.hpp"
#include "screen_text.hpp"
#include "standin_harness.hpp"
#include "test_support.hpp"
#include "x11_peer.hpp"

namespace trevane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace standin = trevane::standin::testing;
namespace fs = std::filesystem;

constexpr int kStandinPort = 47616;  // the test build's account-service address
constexpr const char* kEmail = "ana@example.com";
constexpr int kRailX = 32, kRailHistoryY = 144;  // the rail's "History"

std::string app_executable() {
  return (build_dir() / "src/shell/trevane").string();
}

// The names of the files opened in one folder (inotify), from its making on.
class OpenedFiles {
 public:
  explicit OpenedFiles(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenedFiles() {
    if (fd_ >= 0) close(fd_);
  }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }

  // Every name opened so far (the kernel keeps the events until they are read).
  const std::set<std::string>& names() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names_.insert(event->name);
        if (event->mask & IN_Q_OVERFLOW) overflowed_ = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return names_;
  }
  bool overflowed() const { return overflowed_; }

 private:
  int fd_;
  int watch_ = -1;
  std::set<std::string> names_;
  bool overflowed_ = false;
};

// Entry `index` was saved at 10:00:00 UTC plus `index` seconds: its row's first line tells it
// (in any locale that writes times as H:MM:SS).
std::string entry_timestamp(int index) {
  char text[64];
  std::snprintf(text, sizeof text, "2025-03-14T10:%02d:%02d.000Z", index / 60 % 60, index % 60);
  return text;
}

// Which entry each thumbnail's row shows, from the times read on the screen: the rows are
// consecutive entries, so the rows read fix the others. Empty when no time can be read or most
// readings disagree.
std::vector<int> entry_numbers(const std::vector<ThumbnailBox>& boxes,
                               const std::vector<ScreenWord>& words) {
  std::map<int, int> votes;  // entry minus row position -> readings that say so
  int readings = 0;
  for (const auto& word : words) {
    int hours = 0, minutes = 0, seconds = 0, length = 0;
    if (std::sscanf(word.text.c_str(), "%d:%2d:%2d%n", &hours, &minutes, &seconds, &length) != 3 ||
        length != static_cast<int>(word.text.size()) || hours != 10)
      continue;
    const int y = word.top + word.height / 2;
    for (size_t b = 0; b < boxes.size(); ++b)
      if (boxes[b].row_top < y && y < boxes[b].row_bottom) {
        ++votes[minutes * 60 + seconds - static_cast<int>(b)];
        ++readings;
      }
  }
  if (votes.empty()) return {};
  auto best = std::ranges::max_element(votes, {}, &std::pair<const int, int>::second);
  if (best->second * 2 <= readings) return {};
  std::vector<int> numbers;
  for (size_t b = 0; b < boxes.size(); ++b) numbers.push_back(best->first + static_cast<int>(b));
  return numbers;
}

class WindowRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop_.error(), "");
    const char* dir = std::getenv("TREVANE_SCREENSHOTS");
    screens_ = dir && *dir ? fs::path(dir) : home_.path() / "screens";
    fs::create_directories(screens_);
  }

  std::string log_text() const { return fs::exists(log_) ? read_file(log_) : ""; }

  // The application, with its accessibility tree on the desktop's bus for read_page unless
  // `accessible` is false: the tree's upkeep slows the page down.
  std::unique_ptr<Process> start(const std::vector<std::string>& args = {},
                                 bool accessible = true) {
    std::vector<std::string> argv{app_executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = desktop_.env(home_.path());
    if (accessible) env.erase("NO_AT_BRIDGE");
    return std::make_unique<Process>(argv, env, log_);
  }

  // A screenshot kept under `name` in the screenshot folder (and copied for a person to look at).
  fs::path keep_screenshot(const std::string& name) {
    const auto png = screens_ / (name + ".png");
    EXPECT_TRUE(desktop_.screenshot(png)) << name;
    std::error_code ec;
    fs::create_directories("/tmp/trevane-screens", ec);
    fs::copy_file(png, fs::path("/tmp/trevane-screens") / png.filename(),
                  fs::copy_options::overwrite_existing, ec);
    return png;
  }

  // Waits until the page shows `phrase` on the screen; its centre, or nullopt after `timeout`
  // (scaled; the last reading is kept in `last_text_`).
  std::optional<Point> wait_for_text(const std::string& phrase,
                                     std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + wait_scaled(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reading = read_page(desktop_, home_.path(), phrase);
      if (reading.found) return reading.found;
      last_text_ = page_text(reading);
      std::this_thread::sleep_for(300ms);
    }
    // The screen that did not show it, for whoever reads the failure.
    desktop_.screenshot(screens_ / "not-found.png");
    return std::nullopt;
  }

  // Types `text` into the focused field until it can be read back: on a busy machine the first
  // keys can arrive before the click has moved the focus, so a short reading is cleared and typed
  // again.
  bool type_until_shown(const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!type_text(desktop_.display(), text).empty()) return false;
      if (wait_for_text(text, 20s)) return true;
      type_text(desktop_.display(), std::string(text.size() + 8, '\b'));
    }
    return false;
  }

  // Clicks `phrase` until `next` can be read: on a busy machine a click can land before the
  // page listens for it, and then the phrase is still there to click again.
  bool click_text_until(const std::string& phrase, const std::string& next) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Gone: an earlier click took, and what follows was only slow to be read off the screen.
      if (!click_text(phrase)) return wait_for_text(next, 20s).has_value();
      if (wait_for_text(next, 20s)) return true;
    }
    return false;
  }

  bool click_text(const std::string& phrase) {
    auto at = wait_for_text(phrase);
    if (!at) return false;
    return click_at(desktop_.display(), at->x, at->y);
  }

  // The words of the rows' text, read where it stands on the rows' plain ground: right of the
  // thumbnails, whose pictures would garble it.
  std::vector<ScreenWord> row_words(const fs::path& png, const std::vector<ThumbnailBox>& boxes) {
    if (boxes.empty()) return {};
    const int from = boxes.front().left + boxes.front().width + 8;
    const auto part = home_.path() / "rows-text.png";
    const std::string crop = "convert '" + png.string() + "' -crop 100%x100%+" +
                             std::to_string(from) + "+0 +repage '" + part.string() + "'";
    if (std::system(crop.c_str()) != 0) return {};
    auto words = read_screen(part);
    for (auto& word : words) word.left += from;
    return words;
  }

  // Distinct colours in a part of the screen.
  int colours_in(int x, int y, int width, int height) {
    const auto png = home_.path() / "whole.png";
    const auto part = home_.path() / "part.png";
    if (!desktop_.screenshot(png)) return 0;
    const std::string crop = "convert '" + png.string() + "' -crop " + std::to_string(width) + "x" +
                             std::to_string(height) + "+" + std::to_string(x) + "+" +
                             std::to_string(y) + " +repage '" + part.string() + "'";
    if (std::system(crop.c_str()) != 0) return 0;
    return colour_count(part);
  }

  // The History rows wholly in view once each thumbnail shows a frame and the screen holds still
  // (or the time is up), with the screen they were found on.
  std::pair<Pixels, std::vector<ThumbnailBox>> rows_in_view(ScreenSampler& screen,
                                                            std::chrono::seconds timeout) {
    std::optional<HistoryColumns> columns;
    Pixels now;
    std::vector<ThumbnailBox> boxes;
    std::vector<uint32_t> previous;
    for (auto deadline = std::chrono::steady_clock::now() + wait_scaled(timeout);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(250ms)) {
      now = screen.grab();
      if (!columns) columns = history_columns(now);
      if (!columns) continue;
      boxes = history_thumbnails(now, columns->probe_x, columns->thumb_x);
      const bool still = now.rgb == previous;
      previous = now.rgb;
      if (still && boxes.size() > 2 && std::ranges::all_of(boxes, [&](const auto& box) {
            return frame_colour(now, box).has_value();
          }))
        break;
    }
    return {std::move(now), std::move(boxes)};
  }

  // Checks that each thumbnail in view shows a frame of its entry's clip; the entries in view.
  std::vector<int> expect_frames_of_their_entries(ScreenSampler& screen,
                                                  const std::vector<uint32_t>& clip_colours,
                                                  const std::string& where) {
    const auto [pixels, boxes] = rows_in_view(screen, 60s);
    const auto png = keep_screenshot(where);
    EXPECT_GT(boxes.size(), 2u) << where << ": no History rows in view";
    const auto numbers = entry_numbers(boxes, row_words(png, boxes));
    EXPECT_EQ(numbers.size(), boxes.size()) << where << ": the rows' times cannot be read";
    if (numbers.size() != boxes.size()) return {};
    for (size_t b = 0; b < boxes.size(); ++b) {
      const auto colour = frame_colour(pixels, boxes[b]);
      if (!colour) {
        ADD_FAILURE() << where << ": the row of entry " << numbers[b] << " shows no frame";
        continue;
      }
      // The clip colour nearest to what is shown.
      auto distance = [&](uint32_t c) {
        int sum = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const int d = int((c >> shift) & 0xff) - int((*colour >> shift) & 0xff);
          sum += d * d;
        }
        return sum;
      };
      const auto nearest = std::ranges::min_element(clip_colours, {}, distance);
      EXPECT_EQ(nearest - clip_colours.begin(), numbers[b] % std::ssize(clip_colours))
          << where << ": the row of entry " << numbers[b] << " shows another entry's frame";
    }
    return numbers;
  }

  // The entries of the History rows on a reading of the screen; empty when they cannot be read.
  std::vector<int> entries_on(const Pixels& pixels) {
    const auto columns = history_columns(pixels);
    if (!columns) return {};
    const auto boxes = history_thumbnails(pixels, columns->probe_x, columns->thumb_x);
    const auto image = home_.path() / "reading.ppm";
    if (boxes.empty() || !write_ppm(pixels, image)) return {};
    const auto numbers = entry_numbers(boxes, row_words(image, boxes));
    return numbers.size() == boxes.size() ? numbers : std::vector<int>{};
  }

  // The account's balance as the service keeps it, read with a sign-in of the test's own.
  int service_balance() {
    auto session = standin::sign_in(*standin_, kEmail);
    auto http = standin_->client();
    auto reply = standin::get_json(http, "/credits", session.token);
    EXPECT_EQ(reply.status, 200);
    return reply.body.value("credits", -1);
  }

  TempDir home_;
  Desktop desktop_;
  fs::path log_ = home_.path() / "app.log";
  fs::path screens_;
  std::string last_text_;
  std::unique_ptr<standin::StandinProcess> standin_;
};

TEST_F(WindowRoad, SignInGenerateWithUpscalingAndSeeTheHistory) {
  // The test build talks to this fixed address; another run holding it (the tests of another
  // checkout) must finish first, which on a busy machine can take minutes.
  for (auto deadline = std::chrono::steady_clock::now() + 5min;
       !standin_ && std::chrono::steady_clock::now() < deadline;) {
    try {
      standin_ = std::make_unique<standin::StandinProcess>(
          home_.path() / "service",
          std::vector<std::string>{"--port", std::to_string(kStandinPort)});
    } catch (const std::exception&) {
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_TRUE(standin_) << "the stand-in could not listen on port " << kStandinPort;

  const auto clips = home_.path() / "clips";
  fs::create_directories(clips);
  const auto clip_a = standin::make_clip(clips / "outgoing.mp4", "testsrc=size=320x180:rate=10");
  const auto clip_b = standin::make_clip(clips / "incoming.mp4", "smptebars=size=320x180:rate=10");

  // 1. Start-up: the gate passes (FFmpeg is found on the system) and the rail and the
  // generate view appear, under the onboarding overlay of a first start.
  auto app = start();
  ASSERT_TRUE(wait_for_text("Welcome to Trevane", 120s)) << last_text_ << log_text();
  keep_screenshot("01-started");
  const int window_height = window_geometry(desktop_.display(), "Trevane").height;
  ASSERT_GT(window_height, 0);
  // The rail's bottom: the credits badge (signed in only) above the Settings button.
  const int badge_top = window_height - 110, settings_y = window_height - 32;
  EXPECT_LE(colours_in(8, badge_top, 48, 60), 2) << "a credits badge while signed out";
  ASSERT_TRUE(click_text_until("Skip for now", "New Transition")) << last_text_;

  // 2. Sign-in: Settings, the e-mail address, the link the service "mails", opened by a second
  // start that hands it to the running window.
  ASSERT_TRUE(click_at(desktop_.display(), 32, settings_y));
  ASSERT_TRUE(click_text("Email address")) << last_text_;  // the field, by its label
  ASSERT_TRUE(type_until_shown(kEmail)) << last_text_;
  EXPECT_EQ(type_text(desktop_.display(), "\n"), "");  // sends the form, as "Sign In" does
  auto link = standin_->next_line("trevane://localhost/auth/verify?token=", wait_scaled(30s));
  ASSERT_TRUE(link) << "no sign-in link was sent\n" << log_text();
  auto second = start({*link});
  EXPECT_EQ(second->wait(wait_scaled(60s)), 0) << log_text();
  EXPECT_TRUE(wait_for_text("Signed in via magic link")) << last_text_;
  EXPECT_TRUE(wait_for_text(kEmail)) << last_text_;
  EXPECT_GE(colours_in(8, badge_top, 48, 60), 4) << "no credits badge after signing in";
  keep_screenshot("02-signed-in");
  const int balance_before = service_balance();

  // 3. One transition: both clips dropped on their slots, a prompt chip, upscaling to 2K.
  ASSERT_TRUE(click_at(desktop_.display(), 32, 96));  // the rail's "New"
  auto slot_a = wait_for_text("Clip A");
  auto slot_b = wait_for_text("Clip B");
  ASSERT_TRUE(slot_a && slot_b) << last_text_;
  EXPECT_EQ(drop_files(desktop_.display(), "Trevane", {clip_a.string()}, {{slot_a->x, slot_a->y}}),
            "");
  EXPECT_EQ(drop_files(desktop_.display(), "Trevane", {clip_b.string()}, {{slot_b->x, slot_b->y}}),
            "");
  EXPECT_TRUE(wait_for_text("outgoing.mp4")) << last_text_;
  EXPECT_TRUE(wait_for_text("incoming.mp4")) << last_text_;
  ASSERT_TRUE(click_text("Slow dolly forward")) << last_text_;
  ASSERT_TRUE(click_text("Upscale")) << last_text_;
  // The "Target" select opens a list under itself; 2K is its first entry.
  auto target = wait_for_text("Target");
  ASSERT_TRUE(target) << last_text_;
  ASSERT_TRUE(click_at(desktop_.display(), target->x + 300, target->y + 35));
  std::this_thread::sleep_for(wait_scaled(700ms));
  ASSERT_TRUE(click_at(desktop_.display(), target->x + 300, target->y + 66));
  std::this_thread::sleep_for(wait_scaled(500ms));  // the saved entry shows which target was taken
  keep_screenshot("03-ready-to-generate");
  ASSERT_TRUE(click_text("Generate Transition")) << last_text_;

  // The run ends with the results on screen, its two videos beside clip A and its entry saved.
  EXPECT_TRUE(wait_for_text("Result", 180s)) << last_text_ << log_text();
  const auto history_file = home_.path() / "config/com.holmquarry.trevane/history.json";
  json history;
  for (const auto deadline = std::chrono::steady_clock::now() + wait_scaled(10s);
       !history.is_array() && std::chrono::steady_clock::now() < deadline;) {
    if (fs::exists(history_file)) history = json::parse(read_file(history_file), nullptr, false);
    if (!history.is_array() || history.empty()) {
      history = json();
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history;
  keep_screenshot("04-result");

  std::vector<fs::path> outputs;
  for (const auto& entry : fs::directory_iterator(clips))
    if (entry.is_directory() && entry.path().filename().string().starts_with("gen_transition_"))
      for (const auto& file : fs::directory_iterator(entry.path()))
        if (file.path().extension() == ".mp4") outputs.push_back(file.path());
  std::ranges::sort(outputs);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].filename(), "transition_balanced.mp4");
  EXPECT_EQ(outputs[1].filename(), "transition_balanced_upscaled_topaz.mp4");
  for (const auto& video : outputs) EXPECT_GT(standin::probe_video(video).duration, 0) << video;

  const auto& entry = history[0];
  EXPECT_EQ(entry["clipA"], clip_a.string());
  EXPECT_EQ(entry["clipB"], clip_b.string());
  EXPECT_EQ(entry["prompt"], "Slow dolly forward");
  EXPECT_EQ(entry["outputDir"], outputs[0].parent_path().string());
  EXPECT_EQ(entry["results"][0]["videoPath"], outputs[0].string());
  EXPECT_EQ(entry["upscaled"][0]["videoPath"], outputs[1].string());
  EXPECT_EQ(entry["upscaled"][0]["target"], "2k");

  // Balanced at 5 seconds costs 3 credits, the upscale 1 more.
  EXPECT_EQ(service_balance(), balance_before - 4);

  // 4. The history lists the run.
  ASSERT_TRUE(click_at(desktop_.display(), 32, 144));  // the rail's "History"
  auto row = wait_for_text("1 result");
  ASSERT_TRUE(row) << last_text_;
  keep_screenshot("05-history");
  // Its detail shows the upscaled version beside the result.
  ASSERT_TRUE(click_at(desktop_.display(), row->x, row->y));
  EXPECT_TRUE(wait_for_text("Upscaled Versions")) << last_text_;
  keep_screenshot("06-history-entry");

  EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
}

TEST_F(WindowRoad, AClipWhoseNameIsNotTextIsRefusedWhereItWasDropped) {
  const auto clip = home_.path() / "caf\xE9.mp4";  // a name written in Latin-1
  write_file(clip, "never read");
  auto app = start();
  ASSERT_TRUE(click_text_until("Skip for now", "New Transition")) << last_text_ << log_text();
  auto slot_a = wait_for_text("Clip A");
  auto slot_b = wait_for_text("Clip B");
  ASSERT_TRUE(slot_a && slot_b) << last_text_;
  EXPECT_EQ(drop_files(desktop_.display(), "Trevane", {clip.string()}, {{slot_b->x, slot_b->y}}),
            "");
  auto notice = wait_for_text("characters Trevane");
  ASSERT_TRUE(notice) << last_text_;
  keep_screenshot("07-refused-clip");
  EXPECT_GT(notice->x, slot_a->x) << "the notice is not under Clip B";
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
}

TEST_F(WindowRoad, HistoryRowsShowTheirFramesAndRowsFarFromViewLoadNothing) {
  // A few hundred entries, each with its own video file (hard links of a few clips of plain
  // colours), all in one folder that is watched for opened files.
  constexpr int kEntries = 300;
  const std::vector<std::pair<std::string, uint32_t>> clips = {
      {"red", 0xff0000},    {"lime", 0x00ff00},    {"blue", 0x0000ff},
      {"yellow", 0xffff00}, {"magenta", 0xff00ff}, {"cyan", 0x00ffff}};
  std::vector<uint32_t> clip_colours;
  const auto sources = home_.path() / "clips";
  const auto videos = home_.path() / "videos";
  fs::create_directories(sources);
  fs::create_directories(videos);
  for (const auto& [name, colour] : clips) {
    standin::make_clip(sources / (name + ".mp4"), "color=c=" + name);
    clip_colours.push_back(colour);
  }
  auto file_of = [](int entry) {
    char name[32];
    std::snprintf(name, sizeof name, "entry-%05d.mp4", entry);
    return std::string(name);
  };
  json entries = json::array();
  for (int i = 0; i < kEntries; ++i) {
    const auto video = videos / file_of(i);
    fs::create_hard_link(sources / (clips[i % clips.size()].first + ".mp4"), video);
    entries.push_back({{"id", "entry-" + std::to_string(i)},
                       {"timestamp", entry_timestamp(i)},
                       {"clipA", (sources / "red.mp4").string()},
                       {"clipB", (sources / "blue.mp4").string()},
                       {"models", {"balanced"}},
                       {"prompt", "entry " + std::to_string(i)},
                       {"duration", "5"},
                       {"outputDir", videos.string()},
                       {"results",
                        {{{"model", "balanced"},
                          {"videoPath", video.string()},
                          {"elapsedSeconds", 61.0},
                          {"sizeMb", 0.1}}}},
                       {"upscaled", json::array()}});
  }
  fs::create_directories(home_.path() / "config/com.holmquarry.trevane");
  write_file(home_.path() / "config/com.holmquarry.trevane/history.json", entries.dump());
  OpenedFiles opened(videos);
  ASSERT_TRUE(opened.ok());
  ScreenSampler screen(desktop_.display());
  ASSERT_TRUE(screen.ok());

  // The files of rows further down than three screens below the view are never opened (rows the
  // list has scrolled past may have been).
  auto expect_rows_below_unopened = [&](const std::vector<int>& in_view, const std::string& where) {
    const int beyond = in_view.back() + 3 * static_cast<int>(in_view.size());
    std::vector<std::string> below;
    for (const auto& name : opened.names())
      if (std::atoi(name.c_str() + std::string("entry-").size()) > beyond) below.push_back(name);
    EXPECT_FALSE(opened.overflowed());
    EXPECT_TRUE(below.empty()) << where << ": the files of " << below.size() << " rows below entry "
                               << beyond << " were opened, first "
                               << (below.empty() ? "" : below.front());
  };

  auto app = start({}, false);
  // History, clicked until its rows show: the first click can come before the page listens.
  bool listed = false;
  for (auto deadline = std::chrono::steady_clock::now() + wait_scaled(120s);
       !listed && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(click_at(desktop_.display(), kRailX, kRailHistoryY));
    listed = rows_in_view(screen, 10s).second.size() > 2;
  }
  ASSERT_TRUE(listed) << "no History rows shown\n" << log_text();

  // The top of the list: its rows show their own frames.
  const auto top = expect_frames_of_their_entries(screen, clip_colours, "08-history-top");
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top.front(), 0);
  std::this_thread::sleep_for(wait_scaled(3s));  // what the page would still fetch
  expect_rows_below_unopened(top, "at the top");

  // The middle: its rows, none of which was near the view before, show their frames too.
  const int window_height = window_geometry(desktop_.display(), "Trevane").height;
  // One steady scroll, as a hand on the wheel gives. The list counts a scroll as over once it has
  // had no turn for 150 ms; on a busy machine a turn can come later than that, or the page can
  // take that long over one. Either way the list stands still on the screen, which is watched
  // meanwhile for where it did.
  StillWatch watch(desktop_.display(), 100ms);
  ASSERT_TRUE(watch.ok());
  const auto longest_gap =
      scroll_steadily(desktop_.display(), 700, window_height / 2, 10, 15, 50ms);
  ASSERT_TRUE(longest_gap.has_value());
  std::cout << "the longest pause between turns was " << longest_gap->count() << " ms\n";
  const auto middle = expect_frames_of_their_entries(screen, clip_colours, "09-history-middle");
  const auto stills = watch.stop();
  ASSERT_FALSE(middle.empty());
  EXPECT_GT(middle.front(), top.back() + 3 * static_cast<int>(top.size()))
      << "the list did not scroll far enough";
  EXPECT_LT(middle.back(), kEntries - 6 * static_cast<int>(middle.size()))
      << "the list scrolled too far";
  std::this_thread::sleep_for(wait_scaled(3s));
  expect_rows_below_unopened(middle, "in the middle");
  // Nor were the rows passed over on the way: only those near where the list stood still, which
  // may rightly have been opened.
  // Each stretch where the screen stood still, from the rows before it to the rows after it, with
  // as many rows again either side (those the list draws beyond its view).
  std::vector<std::pair<int, int>> stood_still;
  for (const auto& still : stills) {
    const auto from = entries_on(still.before), to = entries_on(still.after);
    if (from.empty() || to.empty()) {
      std::cout << "the rows where the list stood still for up to " << still.longest.count()
                << " ms cannot be read, so the rows passed over are not checked\n";
      EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
      return;
    }
    const int margin = 2 * static_cast<int>(std::max(from.size(), to.size()));
    stood_still.emplace_back(from.front() - margin, to.back() + margin);
    std::cout << "the list stood still for up to " << still.longest.count()
              << " ms between entries " << from.front() << " and " << to.back() << "\n";
  }
  std::vector<std::string> passed;
  for (const auto& name : opened.names()) {
    const int row = std::atoi(name.c_str() + std::string("entry-").size());
    const bool near_a_stop = std::ranges::any_of(
        stood_still, [&](const auto& range) { return range.first <= row && row <= range.second; });
    if (row > top.back() + 2 * static_cast<int>(top.size()) &&
        row < middle.front() - 2 * static_cast<int>(middle.size()) && !near_a_stop)
      passed.push_back(name);
  }
  EXPECT_TRUE(passed.empty()) << "the files of " << passed.size()
                              << " rows passed over while scrolling were opened, first "
                              << (passed.empty() ? "" : passed.front());
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the application ended: " << log_text();
}

}  // namespace
}  // namespace trevane::testing
