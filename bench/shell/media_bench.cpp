// Memory and time as the user's own media grows, in the real application under Xvfb with a
// profile of its own (signed out), numbers only:
//  a. History with N entries, each entry's first result its own 5 s 1280x720 video: PSS and
//     threads of the process tree on the generate screen, then from the click on History to the
//     screen settled (unchanged for 2 s; the time is up to its last change; a click that did not
//     take is done again, and the time counts from the one that took), then the whole list
//     scrolled down and back with the mouse wheel: PSS peak, PSS 10 s after, and the rows that
//     came into view without a frame in their thumbnail;
//  b. the detail of one entry with 30 upscaled versions: PSS over the list while it is open,
//     after going back to the list and after each of ten round trips New <-> History;
//  c. a still dropped on Clip A (8000x8000 PNG, ~100 MB PNG of noise): time to its preview on
//     screen, PSS peak and PSS 10 s later over the figure before.
//  d. N History entries deleted from the keyboard (N saves of history.json, 75 unless told)
//     while each attack of file_server_attack_bench without the token runs on the app's file
//     server, the app started with an open files limit of 1024 (or BENCH_FD_LIMIT): the saves
//     that reached the file, failed writes in the app's log, and the app's peak descriptors.
// A run whose tree passes the cap (3 GB PSS, or BENCH_CAP_MB) is ended there and said so.
// Usage: build/release/bench/shell/media_bench [a] [b] [c] [d] [--entries 100,1000,5000]
//        [--stops N] [--saves N]  (the release build, with the page built into it; no
//        arguments: all; at most N scroll stops each way, 120 unless told; BENCH_KEEP=1 keeps
//        the profiles)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "history_rows.hpp"
#include "process_figures.hpp"
#include "screen_pixels.hpp"
#include "screen_text.hpp"
#include "x11_peer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace trevane::testing;
using trevane::bench::not_running;
using trevane::bench::tree_usage;
using trevane::bench::Usage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRailNewY = 96, kRailHistoryY = 144, kRailX = 32;  // the nav rail's buttons

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The tree's PSS and threads a few times a second, its peak since the last reset, and whether
// it has passed the cap.
class UsageWatch {
 public:
  UsageWatch(pid_t root, double cap_mb) : root_(root), cap_mb_(cap_mb) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const Usage now = tree_usage(root_);
        {
          std::lock_guard lock(mutex_);
          current_ = now;
          peak_mb_ = std::max(peak_mb_, now.pss_mb);
        }
        if (now.pss_mb > cap_mb_) capped_ = true;
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~UsageWatch() {
    stop_ = true;
    thread_.join();
  }
  Usage now() {
    const Usage usage = tree_usage(root_);
    if (usage.pss_mb > cap_mb_) capped_ = true;
    std::lock_guard lock(mutex_);
    peak_mb_ = std::max(peak_mb_, usage.pss_mb);
    return usage;
  }
  double peak_mb() {
    std::lock_guard lock(mutex_);
    return peak_mb_;
  }
  void reset_peak() {
    std::lock_guard lock(mutex_);
    peak_mb_ = current_.pss_mb;
  }
  bool capped() const { return capped_; }
  double cap_mb() const { return cap_mb_; }

 private:
  pid_t root_;
  double cap_mb_;
  std::mutex mutex_;
  Usage current_;
  double peak_mb_ = 0;
  std::atomic<bool> stop_ = false, capped_ = false;
  std::thread thread_;
};

// One start of the application with a fresh profile in `home`.
struct App {
  App(const Desktop& desktop, const fs::path& program, const fs::path& home, double cap_mb)
      : process({program.string()}, desktop.env(home), home / "app.log"),
        watch(process.pid(), cap_mb) {}
  Process process;
  UsageWatch watch;
};

struct Settled {
  double seconds = 0;   // from the start (the last click) to the screen's last change
  std::string trouble;  // why it did not settle: the cap, the time limit, the application ended
  int clicks = 1;       // how many times `again` was done, the first click included
};

struct Awaited {
  std::chrono::seconds timeout = 180s;
  std::chrono::milliseconds quiet = 2000ms;
  // A first change before the quiet time counts (a click's answer can take longer than it).
  bool change = false;
  // What the screen must show before the quiet time counts (a list's rows, not only the rail's
  // button lit by the click); none when empty.
  std::function<bool(const Pixels&)> shows = nullptr;
  // The click to do again while `shows` does not hold `again_after` after the last one: on a
  // busy machine a click can land before the page listens. The time then counts from the
  // click that took.
  std::function<void()> again = nullptr;
  std::chrono::milliseconds again_after = wait_scaled(5s);
};

// Waits until the screen has not changed for the quiet time (a few stray pixels, a caret, do not
// count) after what `awaited` asks for.
Settled settle(ScreenSampler& screen, App& app, Clock::time_point start, Awaited awaited = {}) {
  auto last = screen.sample();
  auto changed = Clock::now();
  bool shown = !awaited.shows;
  auto looked = Clock::now();
  const auto first = start;
  int clicks = 1;
  while (Clock::now() - changed < awaited.quiet || awaited.change || !shown) {
    if (!shown && awaited.again && Clock::now() - start > awaited.again_after) {
      awaited.again();
      start = changed = Clock::now();
      awaited.change = true;
      ++clicks;
    }
    if (auto why = not_running(app.process)) return {seconds_between(start, changed), *why};
    if (app.watch.capped())
      return {seconds_between(start, changed),
              format("capped: PSS passed %.0f MB after %.1f s", app.watch.cap_mb(),
                     seconds_between(start, Clock::now()))};
    if (Clock::now() - first > awaited.timeout)
      return {seconds_between(start, changed),
              std::string(awaited.change || !shown ? "nothing shown" : "still changing") +
                  " after " + std::to_string(awaited.timeout.count()) + " s" +
                  (clicks > 1 ? " and " + std::to_string(clicks) + " clicks" : ""),
              clicks};
    std::this_thread::sleep_for(20ms);
    auto frame = screen.sample();
    if (differing(frame, last) > 40) {
      changed = Clock::now();
      last = std::move(frame);
      awaited.change = false;
    }
    if (!shown && Clock::now() - looked > 200ms) {
      shown = awaited.shows(screen.grab());
      looked = Clock::now();
    }
  }
  return {seconds_between(start, changed), "", clicks};
}

// Reads the screen until `phrase` is on it; its centre.
std::optional<Point> find_text(const Desktop& desktop, const fs::path& folder,
                               const std::string& phrase, std::chrono::seconds timeout = 30s) {
  const auto png = folder / "reading.png";
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;
       std::this_thread::sleep_for(300ms))
    if (desktop.screenshot(png))
      if (auto at = find_phrase(read_screen(png), phrase)) return at;
  return std::nullopt;
}

// ---- media ------------------------------------------------------------------------------------

// Distinct solid colours, so that a thumbnail showing a frame is plain to see.
const std::vector<std::string> kColours = {"red", "lime", "blue", "yellow", "magenta", "cyan"};

struct Media {
  fs::path folder;
  std::vector<fs::path> videos;  // one 5 s 1280x720 video per colour
};

std::optional<Media> make_media(const fs::path& folder) {
  Media media{folder, {}};
  fs::create_directories(folder);
  for (const auto& colour : kColours) {
    const auto video = folder / (colour + ".mp4");
    if (!run("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
             ":size=1280x720:rate=24 -t 5 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
             "-movflags +faststart '" +
             video.string() + "'"))
      return std::nullopt;
    media.videos.push_back(video);
  }
  return media;
}

// A file of its own name for one entry's video: a hard link of a colour's video.
fs::path entry_video(const Media& media, const fs::path& folder, int index) {
  const auto path = folder / format("entry-%05d.mp4", index);
  std::error_code ec;
  if (!fs::exists(path)) fs::create_hard_link(media.videos[index % media.videos.size()], path, ec);
  return path;
}

json history_entry(int index, const fs::path& video, const std::vector<fs::path>& upscaled) {
  json versions = json::array();
  for (const auto& path : upscaled)
    versions.push_back({{"model", "balanced"},
                        {"videoPath", path.string()},
                        {"upscaler", "topaz"},
                        {"target", "4k"}});
  // A minute apart, newest first, as the app keeps them.
  const int minutes = 100000 - index;
  const std::string timestamp = format("2025-%02d-%02dT%02d:%02d:07.412Z", 1 + minutes / 44640 % 12,
                                       1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60);
  return {{"id", format("bench-%05d", index)},
          {"timestamp", timestamp},
          {"clipA", "/nowhere/outgoing.mp4"},
          {"clipB", "/nowhere/incoming.mp4"},
          {"models", {"balanced"}},
          {"prompt", format("entry %d", index)},
          {"duration", "5"},
          {"outputDir", video.parent_path().string()},
          {"results",
           {{{"model", "balanced"},
             {"videoPath", video.string()},
             {"videoUrl", "https://cdn.example/v.mp4"},
             {"elapsedSeconds", 61.5},
             {"sizeMb", 0.1}}}},
          {"upscaled", versions}};
}

void write_history(const fs::path& home, const json& entries) {
  const auto folder = home / "config/com.holmquarry.trevane";
  fs::create_directories(folder);
  std::ofstream(folder / "history.json") << entries.dump();
}

std::string usage_over(const Usage& now, const Usage& base) {
  return format("PSS %+.0f MB (%.0f), threads %+d (%d)", now.pss_mb - base.pss_mb, now.pss_mb,
                now.threads - base.threads, now.threads);
}

// ---- scenario a: the History list --------------------------------------------------------------

struct ScrollFigures {
  int rows_checked = 0, rows_without_frame = 0, stops = 0;
  std::string trouble;
};

// How far the list moved up between two readings, in pixels within [low, high] (0 when it did
// not move), from the rows' first text line (the dates tell the rows apart; the row under the
// pointer may be lit in one reading only); nullopt when no shift explains the change.
std::optional<int> list_shift(const Pixels& before, const Pixels& after, int from_x, int height,
                              int low, int high) {
  auto plain = [](uint32_t c) { return near_colour(c, 0x1c1c2e, 3) ? 0x141420u : c; };
  int best = 0;
  double best_score = -1;
  for (int shift = low; shift <= high; ++shift) {
    long same = 0, all = 0;
    for (int y = std::max(0, -shift); y < height && y + shift < height; y += 2)
      for (int x = from_x; x < from_x + 240 && x < before.width; ++x) {
        ++all;
        same += plain(before.at(x, y + shift)) == plain(after.at(x, y));
      }
    const double score = all > 2000 ? double(same) / all : 0;
    if (score > best_score) best_score = score, best = shift;
  }
  if (best_score < 0.8) return std::nullopt;
  return best;
}

// Scrolls the whole list down and back, a viewport at a time (further on long lists, to stay
// within `max_stops` each way), and at each stop waits up to 2 s for the thumbnails in view.
ScrollFigures scroll_through(ScreenSampler& screen, App& app, const std::string& display,
                             int window_height, int max_stops, int entries) {
  ScrollFigures figures;
  const auto first = screen.grab();
  const auto columns = history_columns(first);
  if (!columns || columns->pitch <= 0) return {0, 0, 0, "no History rows found on the screen"};
  const auto rows0 = history_thumbnails(first, columns->probe_x, columns->thumb_x);
  const int top0 = rows0.front().row_top;
  const int pointer_x = columns->probe_x + 300, pointer_y = window_height / 2;

  // One wheel click's distance, measured.
  scroll_at(display, pointer_x, pointer_y, 1);
  settle(screen, app, Clock::now(), {.timeout = 10s, .quiet = 400ms, .change = true});
  auto previous = screen.grab();
  const auto click = list_shift(first, previous, columns->probe_x, window_height, 0, 400);
  if (app.watch.capped()) return {0, 0, 0, "capped"};
  if (!click || *click <= 0) return {0, 0, 0, "the list did not scroll"};
  const int list_height = entries * columns->pitch;
  const int per_stop_px =
      std::max(window_height * 3 / 4, list_height / std::max(1, max_stops) + columns->pitch);
  const int clicks = std::max(1, per_stop_px / *click);
  int offset = *click;

  std::set<int> seen, empty;
  auto check_stop = [&] {
    // The thumbnails in view, once each shows a frame or 2 s have passed.
    const auto deadline = Clock::now() + 2s;
    Pixels now;
    std::vector<ThumbnailBox> boxes;
    do {
      std::this_thread::sleep_for(50ms);
      now = screen.grab();
      boxes = history_thumbnails(now, columns->probe_x, columns->thumb_x);
    } while (Clock::now() < deadline &&
             std::ranges::any_of(boxes, [&](const auto& b) { return !frame_colour(now, b); }));
    for (const auto& box : boxes) {
      const int index =
          static_cast<int>(std::lround(double(offset + box.row_top - top0) / columns->pitch));
      seen.insert(index);
      if (!frame_colour(now, box)) empty.insert(index);
    }
    return now;
  };
  previous = check_stop();
  for (int direction : {1, -1}) {
    for (int stop = 0; stop < max_stops * 2; ++stop) {
      if (app.watch.capped()) return {int(seen.size()), int(empty.size()), figures.stops, "capped"};
      scroll_at(display, pointer_x, pointer_y, direction * clicks);
      settle(screen, app, Clock::now(), {.timeout = 3s, .quiet = 300ms, .change = true});
      const auto now = screen.grab();
      const int most = clicks * *click + 100;
      const auto moved = list_shift(previous, now, columns->probe_x, window_height,
                                    direction > 0 ? 0 : -most, direction > 0 ? most : 0);
      if (!moved) return {int(seen.size()), int(empty.size()), figures.stops, "lost the list"};
      if (*moved == 0) break;  // an end of the list
      offset += *moved;
      ++figures.stops;
      previous = check_stop();
    }
  }
  figures.rows_checked = static_cast<int>(seen.size());
  figures.rows_without_frame = static_cast<int>(empty.size());
  return figures;
}

struct HistoryFigures {
  int entries = 0;
  Usage baseline, after_click;
  double click_seconds = 0, click_peak_mb = 0, scroll_peak_mb = 0;
  int clicks = 1;      // on History until the list showed
  Usage after_scroll;  // 10 s after the list is back at its top
  std::string trouble;
  ScrollFigures scroll;
};

HistoryFigures history_list(const Desktop& desktop, ScreenSampler& screen, const fs::path& app_path,
                            const fs::path& work, const Media& media, int entries, double cap_mb,
                            int max_stops) {
  HistoryFigures f;
  f.entries = entries;
  const auto home = work / format("list-%d", entries);
  const auto videos = home / "videos";
  fs::create_directories(videos);
  json list = json::array();
  for (int i = 0; i < entries; ++i)
    list.push_back(history_entry(i, entry_video(media, videos, i), {}));
  write_history(home, list);

  App app(desktop, app_path, home, cap_mb);
  auto started = settle(screen, app, Clock::now(), {.timeout = 120s});
  if (!started.trouble.empty()) return f.trouble = "start: " + started.trouble, f;
  f.baseline = app.watch.now();
  app.watch.reset_peak();
  auto click = [&] { click_at(desktop.display(), kRailX, kRailHistoryY); };
  const auto clicked = Clock::now();
  click();
  const auto shown =
      settle(screen, app, clicked,
             {.change = true,
              .shows = [](const Pixels& p) { return history_columns(p).has_value(); },
              .again = click});
  f.click_seconds = shown.seconds;
  f.clicks = shown.clicks;
  f.after_click = app.watch.now();
  f.click_peak_mb = app.watch.peak_mb();
  if (!shown.trouble.empty()) return f.trouble = shown.trouble, f;
  if (app.watch.capped())
    return f.trouble = format("capped: PSS passed %.0f MB after the list settled", cap_mb), f;
  app.watch.reset_peak();
  const int window_height = window_geometry(desktop.display(), "Trevane").height;
  f.scroll = scroll_through(screen, app, desktop.display(), window_height, max_stops, entries);
  f.scroll_peak_mb = app.watch.peak_mb();
  std::this_thread::sleep_for(10s);
  f.after_scroll = app.watch.now();
  if (!f.scroll.trouble.empty() && std::getenv("BENCH_KEEP"))
    desktop.screenshot(home / "scroll-trouble.png");
  return f;
}

// ---- scenario b: an entry's detail ------------------------------------------------------------

struct DetailFigures {
  Usage list;
  double open_seconds = 0;
  Usage open, back;
  std::vector<Usage> trips;
  double peak_mb = 0;
  std::string trouble;
};

DetailFigures entry_detail(const Desktop& desktop, ScreenSampler& screen, const fs::path& app_path,
                           const fs::path& work, const Media& media, double cap_mb) {
  DetailFigures f;
  const auto home = work / "detail";
  const auto videos = home / "videos";
  fs::create_directories(videos);
  std::vector<fs::path> upscaled;
  for (int i = 1; i <= 30; ++i) upscaled.push_back(entry_video(media, videos, i));
  write_history(home, json::array({history_entry(0, entry_video(media, videos, 0), upscaled)}));

  App app(desktop, app_path, home, cap_mb);
  // A click, again until the screen `shows` what it asked for when that is given.
  auto step = [&](int x, int y, std::function<bool(const Pixels&)> shows = nullptr) {
    const std::function<void()> click = [&] { click_at(desktop.display(), x, y); };
    const auto at = Clock::now();
    click();
    const auto settled =
        settle(screen, app, at,
               {.change = true, .shows = shows, .again = shows ? click : std::function<void()>()});
    if (f.trouble.empty() && !settled.trouble.empty()) f.trouble = settled.trouble;
    return settled;
  };
  if (auto s = settle(screen, app, Clock::now(), {.timeout = 120s}); !s.trouble.empty())
    return f.trouble = "start: " + s.trouble, f;
  step(kRailX, kRailHistoryY, [](const Pixels& p) { return history_columns(p).has_value(); });
  const auto list = screen.grab();
  const auto columns = history_columns(list);
  const auto rows =
      history_thumbnails(list, columns ? columns->probe_x : 0, columns ? columns->thumb_x : 0);
  if (!columns || rows.empty()) return f.trouble = "no History row found on the screen", f;
  f.list = app.watch.now();
  const int row_x = columns->probe_x + 100, row_y = (rows[0].row_top + rows[0].row_bottom) / 2;

  app.watch.reset_peak();
  f.open_seconds = step(row_x, row_y).seconds;
  f.open = app.watch.now();
  if (!f.trouble.empty()) return f;
  // "← Back to History": the arrow is read with the word after it.
  auto back = find_text(desktop, home, "to History");
  if (!back) return f.trouble = "no \"Back to History\" on the screen", f;
  step(back->x, back->y);
  f.back = app.watch.now();
  step(row_x, row_y);
  for (int trip = 0; trip < 10 && f.trouble.empty(); ++trip) {
    step(kRailX, kRailNewY);
    step(kRailX, kRailHistoryY);  // the detail again: the chosen entry stays chosen
    f.trips.push_back(app.watch.now());
  }
  f.peak_mb = app.watch.peak_mb();
  return f;
}

// ---- scenario c: a still picked as clip A -----------------------------------------------------

struct StillFigures {
  std::string name;
  double size_mb = 0;
  Usage before;
  std::optional<double> preview_seconds;
  double peak_mb = 0;
  Usage kept;
  std::string trouble;
};

// Pixels of a picture in the slot: coloured, and not the slot's accent border or icon.
int picture_pixels(const Pixels& s, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, s.height); ++y)
    for (int x = std::max(0, left); x < std::min(right, s.width); ++x) {
      const uint32_t c = s.at(x, y);
      const int r = c >> 16 & 0xff, g = c >> 8 & 0xff, b = c & 0xff;
      if (std::max({r, g, b}) - std::min({r, g, b}) < 60) continue;
      if (near_colour(c, 0x6366f1, 40) || near_colour(c, 0x818cf8, 40)) continue;
      ++n;
    }
  return n;
}

StillFigures picked_still(const Desktop& desktop, ScreenSampler& screen, const fs::path& app_path,
                          const fs::path& work, const fs::path& still, double cap_mb) {
  StillFigures f;
  f.name = still.filename().string();
  f.size_mb = fs::file_size(still) / 1048576.0;
  const auto home = work / ("still-" + still.stem().string());
  fs::create_directories(home);
  App app(desktop, app_path, home, cap_mb);
  if (auto s = settle(screen, app, Clock::now(), {.timeout = 120s}); !s.trouble.empty())
    return f.trouble = "start: " + s.trouble, f;
  auto skip = find_text(desktop, home, "Skip for now");
  if (!skip) return f.trouble = "no onboarding to skip", f;
  click_at(desktop.display(), skip->x, skip->y);
  auto slot = find_text(desktop, home, "Clip A");
  if (!slot) return f.trouble = "no Clip A on the screen", f;
  settle(screen, app, Clock::now());
  f.before = app.watch.now();
  app.watch.reset_peak();
  const int left = slot->x - 190, right = slot->x + 190, top = slot->y - 90, bottom = slot->y + 170;
  const int before_pixels = picture_pixels(screen.grab(), left, top, right, bottom);
  const auto dropped = Clock::now();
  if (auto error = drop_files(desktop.display(), "Trevane", {still.string()}, {{slot->x, slot->y}});
      !error.empty())
    return f.trouble = error, f;
  while (Clock::now() - dropped < 30s && !app.watch.capped() && !not_running(app.process)) {
    if (picture_pixels(screen.grab(), left, top, right, bottom) > before_pixels + 1500) {
      f.preview_seconds = seconds_between(dropped, Clock::now());
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!f.preview_seconds) f.trouble = "no preview within 30 s";
  if (app.watch.capped()) f.trouble = format("capped: PSS passed %.0f MB", cap_mb);
  if (auto why = not_running(app.process)) f.trouble = *why;
  if (f.trouble.empty() || f.trouble == "no preview within 30 s") {
    std::this_thread::sleep_for(10s);
    f.kept = app.watch.now();
  }
  f.peak_mb = app.watch.peak_mb();
  return f;
}

// ---- scenario d: History saves while the file server is attacked -------------------------------

// The port `pid` listens on at 127.0.0.1 (a listening socket of its own, from /proc); 0 when none.
int loopback_port(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table(proc / "net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, skip, inode;
    in >> slot >> local >> remote >> state;
    for (int i = 0; i < 5; ++i) in >> skip;  // queues, timer, retransmits, uid, timeout
    in >> inode;
    if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode))
      return std::stoi(local.substr(9), nullptr, 16);
  }
  return 0;
}

int open_descriptors(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return count;
}

// The soft limit on open files of `pid`; 0 when unknown.
long descriptor_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.starts_with("Max open files")) return std::atol(line.c_str() + 14);
  return 0;
}

// The entries in a history file; -1 when it cannot be read as a list.
int entries_in(const fs::path& file) {
  std::ifstream in(file);
  const json list = json::parse(in, nullptr, false);
  return list.is_array() ? int(list.size()) : -1;
}

struct SavesFigures {
  int saved = 0;               // deletes whose list reached history.json within 10 s
  int late = 0;                // deletes whose list did not
  int left = 0, expected = 0;  // entries in history.json at the end, and what the deletes leave
  int log_errors = 0;          // lines of the app's log on a failed write or too many files
  int descriptors_idle = 0, descriptors_peak = 0;
  long descriptor_limit = 0;
  std::vector<double> save_ms;  // from the key press to the list in the file
  std::string trouble;
};

// Deletes `saves` History entries from the keyboard (Tab to the focused row's Delete, Enter;
// focus then moves to the next row), each once the one before is in history.json and at least
// half a second after it, while
// `attacker` (none: no attack) runs attack `attack` on the app's file server. The app starts
// with an open files limit of `limit`.
SavesFigures saves_under_attack(const Desktop& desktop, ScreenSampler& screen,
                                const fs::path& app_path, const fs::path& attacker, int attack,
                                const fs::path& work, const Media& media, int saves, long limit,
                                double cap_mb) {
  SavesFigures f;
  const int entries = saves + 5;
  const auto home = work / format("saves-%d", attack);
  const auto videos = home / "videos";
  const auto file = home / "config/com.holmquarry.trevane/history.json";
  fs::create_directories(videos);
  json list = json::array();
  for (int i = 0; i < entries; ++i)
    list.push_back(history_entry(i, entry_video(media, videos, i), {}));
  write_history(home, list);

  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  rlimit lowered = own;
  lowered.rlim_cur = std::min<rlim_t>(rlim_t(limit), own.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  App app(desktop, app_path, home, cap_mb);
  ::setrlimit(RLIMIT_NOFILE, &own);
  const pid_t pid = app.process.pid();

  if (auto s = settle(screen, app, Clock::now(), {.timeout = 120s}); !s.trouble.empty())
    return f.trouble = "start: " + s.trouble, f;
  // A row opened and left by Back takes the focus; Tab from it reaches its Delete.
  auto step = [&](int x, int y, std::function<bool(const Pixels&)> shows = nullptr) {
    const std::function<void()> click = [&] { click_at(desktop.display(), x, y); };
    const auto at = Clock::now();
    click();
    return settle(
               screen, app, at,
               {.change = true, .shows = shows, .again = shows ? click : std::function<void()>()})
        .trouble;
  };
  if (auto trouble = step(kRailX, kRailHistoryY,
                          [](const Pixels& p) { return history_columns(p).has_value(); });
      !trouble.empty())
    return f.trouble = "History: " + trouble, f;
  const auto shown = screen.grab();
  const auto columns = history_columns(shown);
  const auto rows = history_thumbnails(shown, columns->probe_x, columns->thumb_x);
  if (rows.empty()) return f.trouble = "no History row found on the screen", f;
  if (auto trouble = step(columns->probe_x + 100, (rows[0].row_top + rows[0].row_bottom) / 2);
      !trouble.empty())
    return f.trouble = "opening a row: " + trouble, f;
  auto back = find_text(desktop, home, "to History");
  if (!back) return f.trouble = "no \"Back to History\" on the screen", f;
  if (auto trouble = step(back->x, back->y); !trouble.empty())
    return f.trouble = "back: " + trouble, f;

  const int port = loopback_port(pid);
  if (!port) return f.trouble = "the app listens on no loopback port", f;
  f.descriptor_limit = descriptor_limit(pid);
  f.descriptors_idle = f.descriptors_peak = open_descriptors(pid);
  std::atomic<bool> over = false;
  std::thread sampler([&] {
    while (!over) {
      f.descriptors_peak = std::max(f.descriptors_peak, open_descriptors(pid));
      std::this_thread::sleep_for(5ms);
    }
  });
  std::optional<Process> attacking;
  if (attack) {
    attacking.emplace(std::vector<std::string>{attacker.string(), "--port", std::to_string(port),
                                               std::to_string(attack)},
                      desktop.env(home), home / "attack.log");
    std::this_thread::sleep_for(2s);  // the attack in full swing
    if (auto why = not_running(*attacking)) f.trouble = "attack: " + *why;
  }
  int late_in_a_row = 0;
  auto last_press = Clock::now();
  for (int i = 1; i <= saves && f.trouble.empty() && late_in_a_row < 3; ++i) {
    // A quick hand: a delete every half second at most, so that the saves span the attack.
    std::this_thread::sleep_until(last_press + 500ms);
    const auto pressed = last_press = Clock::now();
    if (auto error = type_text(desktop.display(), "\t\n"); !error.empty()) f.trouble = error;
    while (entries_in(file) > entries - i && Clock::now() - pressed < 10s)
      std::this_thread::sleep_for(10ms);
    if (entries_in(file) > entries - i) {
      ++f.late, ++late_in_a_row;
      continue;
    }
    ++f.saved, late_in_a_row = 0;
    f.save_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
  }
  if (late_in_a_row == 3) f.trouble = "three deletes in a row reached no file; stopped";
  if (!f.trouble.empty() && std::getenv("BENCH_KEEP"))
    desktop.screenshot(home / "saves-trouble.png");
  if (attacking) attacking->stop();
  std::this_thread::sleep_for(1s);
  over = true;
  sampler.join();
  if (auto why = not_running(app.process)) f.trouble += (f.trouble.empty() ? "" : "; ") + *why;
  f.left = entries_in(file);
  f.expected = entries - saves;
  std::ifstream log(home / "app.log");
  for (std::string line; std::getline(log, line);)
    f.log_errors += line.find("Failed to write history") != std::string::npos ||
                    line.find("Too many open files") != std::string::npos;
  return f;
}

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> scenarios;
  std::vector<int> sizes{100, 1000, 5000};
  int max_stops = 120, saves = 75;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--entries" && i + 1 < argc)
      sizes = parse_list(argv[++i]);
    else if (arg == "--stops" && i + 1 < argc)
      max_stops = std::atoi(argv[++i]);
    else if (arg == "--saves" && i + 1 < argc)
      saves = std::atoi(argv[++i]);
    else
      scenarios.insert(arg);
  }
  if (scenarios.empty()) scenarios = {"a", "b", "c", "d"};
  const double cap_mb = std::getenv("BENCH_CAP_MB") ? std::atof(std::getenv("BENCH_CAP_MB")) : 3072;

  std::error_code own_error;
  const fs::path build =
      fs::read_symlink("/proc/self/exe", own_error).parent_path().parent_path().parent_path();
  if (own_error) return std::fprintf(stderr, "cannot find this program\n"), 1;
  const fs::path app = build / "src/shell/trevane";

  Desktop desktop;
  if (!desktop.error().empty()) return std::fprintf(stderr, "%s\n", desktop.error().c_str()), 1;
  ScreenSampler screen(desktop.display());
  if (!screen.ok()) return std::fprintf(stderr, "no MIT-SHM on the X display\n"), 1;
  char pattern[] = "/tmp/trevane-media-bench-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  auto media = make_media(work / "media");
  if (!media) return std::fprintf(stderr, "ffmpeg failed\n"), 1;

  std::printf(
      "Xvfb 1400x1000, software rendering; PSS and threads summed over the app's process "
      "tree; cap %.0f MB\n",
      cap_mb);
  std::fflush(stdout);
  if (scenarios.contains("a")) {
    std::printf("\na. History, each entry's first result its own 5 s 1280x720 video\n");
    std::printf("%7s | %-22s | %-7s | %-40s | %s\n", "entries", "generate screen", "settled",
                "after the click on History (peak)", "scrolled down and back");
    for (int entries : sizes) {
      const auto f = history_list(desktop, screen, app, work, *media, entries, cap_mb, max_stops);
      std::string scroll = "-";
      if (f.trouble.empty())
        scroll = format(
            "%d rows checked at %d stops, %d without a frame; peak %.0f MB; 10 s later %s%s%s",
            f.scroll.rows_checked, f.scroll.stops, f.scroll.rows_without_frame, f.scroll_peak_mb,
            usage_over(f.after_scroll, f.baseline).c_str(), f.scroll.trouble.empty() ? "" : "; ",
            f.scroll.trouble.c_str());
      std::printf(
          "%7d | %5.0f MB, %3d threads | %6.1f s%s | %-40s | %s\n", entries, f.baseline.pss_mb,
          f.baseline.threads, f.click_seconds,
          f.clicks > 1 ? format(" (%d clicks)", f.clicks).c_str() : "",
          (usage_over(f.after_click, f.baseline) + format(" (%.0f)", f.click_peak_mb)).c_str(),
          f.trouble.empty() ? scroll.c_str() : f.trouble.c_str());
      std::fflush(stdout);
    }
  }
  if (scenarios.contains("b")) {
    std::printf("\nb. an entry's detail with 30 upscaled versions, over the list\n");
    const auto f = entry_detail(desktop, screen, app, work, *media, cap_mb);
    std::printf("  list shown:           PSS %.0f MB, %d threads\n", f.list.pss_mb, f.list.threads);
    if (f.open.pss_mb)
      std::printf("  detail open:          %s, settled after %.1f s\n",
                  usage_over(f.open, f.list).c_str(), f.open_seconds);
    if (f.back.pss_mb)
      std::printf("  back to the list:     %s\n", usage_over(f.back, f.list).c_str());
    for (size_t i = 0; i < f.trips.size(); ++i)
      std::printf("  round trip %2zu:        %s\n", i + 1, usage_over(f.trips[i], f.list).c_str());
    std::printf("  peak PSS %.0f MB%s%s\n", f.peak_mb, f.trouble.empty() ? "" : "; ",
                f.trouble.c_str());
    std::fflush(stdout);
  }
  if (scenarios.contains("c")) {
    std::printf("\nc. a still dropped on Clip A\n");
    const auto big = work / "media/big-8000.png";
    const auto noise = work / "media/noise-6500.png";
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=8000x8000 -frames:v 1 '" + big.string() +
             "'") ||
        // Random red and green over no blue: it cannot be compressed, and its preview, the
        // noise averaged out, is a colour the screen check can tell from the empty slot.
        !run("head -c 126750000 /dev/urandom | ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s "
             "6500x6500 -i - -vf colorchannelmixer=bb=0 -frames:v 1 '" +
             noise.string() + "'"))
      return std::fprintf(stderr, "ffmpeg failed\n"), 1;
    for (const auto& still : {big, noise}) {
      const auto f = picked_still(desktop, screen, app, work, still, cap_mb);
      std::printf(
          "  %-16s %6.1f MB | before %5.0f MB | preview %s | peak %+5.0f MB | kept 10 s "
          "later %s%s%s\n",
          f.name.c_str(), f.size_mb, f.before.pss_mb,
          f.preview_seconds ? format("after %.2f s", *f.preview_seconds).c_str() : "none",
          f.peak_mb - f.before.pss_mb, f.kept.pss_mb ? usage_over(f.kept, f.before).c_str() : "-",
          f.trouble.empty() ? "" : "; ", f.trouble.c_str());
      std::fflush(stdout);
    }
  }
  if (scenarios.contains("d")) {
    const fs::path attacker = build / "bench/file_server/file_server_attack_bench";
    const long limit =
        std::getenv("BENCH_FD_LIMIT") ? std::atol(std::getenv("BENCH_FD_LIMIT")) : 1024;
    std::printf(
        "\nd. %d History entries deleted from the keyboard, each once the one before is in "
        "history.json and half a second after it, while the app's file server is attacked; the app "
        "started with an open "
        "files limit of %ld\n",
        saves, limit);
    std::printf("%-44s | %-5s | %-4s | %-10s | %-15s | %-19s | %s\n", "attack", "saved", "late",
                "log errors", "left (expected)", "save p50 / max",
                "descriptors idle / peak (limit)");
    std::vector<std::pair<int, std::string>> attacks{{0, "none"}};
    if (FILE* list = ::popen((attacker.string() + " --list").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, list)) {
        char* name = nullptr;
        const int k = int(std::strtol(line, &name, 10));
        attacks.emplace_back(k, std::string(name + 1, std::strcspn(name + 1, "\n")));
      }
      ::pclose(list);
    }
    if (attacks.size() == 1) std::printf("(no attacks: is %s built?)\n", attacker.c_str());
    for (const auto& [k, name] : attacks) {
      auto f =
          saves_under_attack(desktop, screen, app, attacker, k, work, *media, saves, limit, cap_mb);
      std::sort(f.save_ms.begin(), f.save_ms.end());
      const std::string times =
          f.save_ms.empty()
              ? "-"
              : format("%.0f / %.0f ms", f.save_ms[f.save_ms.size() / 2], f.save_ms.back());
      std::printf("%-44s | %5d | %4d | %10d | %6d (%6d) | %-19s | %d / %d (%ld)%s%s\n",
                  name.c_str(), f.saved, f.late, f.log_errors, f.left, f.expected, times.c_str(),
                  f.descriptors_idle, f.descriptors_peak, f.descriptor_limit,
                  f.trouble.empty() ? "" : "; ", f.trouble.c_str());
      std::fflush(stdout);
    }
  }
  std::error_code ec;
  if (!std::getenv("BENCH_KEEP")) fs::remove_all(work, ec);
  return 0;
}
