// Window benchmarks under Xvfb, numbers only, over paired runs:
//  - process start to the first frame on the X screen that shows the page's first screen, for
//    the application with its real page (as built, and with GPU compositing turned back on) and
//    for a bare WebKitGTK window showing the same built page;
//  - idle memory of each process tree 10 s after that frame: PSS while a second WebKit program
//    runs (as on a desktop) and as the only one, and each physical page counted once;
//  - bridge round trip page -> native -> page, and a 5 s video played over the window: the
//    page's playback counters and the distinct frames that reached the screen (the application
//    around the benchmark page).
// Usage: build/release/bench/shell/shell_bench [ROUNDS]   (the release build, with the page built
// into web/dist; it finds the programs it starts beside itself, from any folder)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.hpp"
#include "process_figures.hpp"
#include "screen_pixels.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using trevane::bench::Memory;
using trevane::bench::not_running;
using trevane::bench::tree_memory;
using trevane::testing::Desktop;
using trevane::testing::differing;
using trevane::testing::Process;
using trevane::testing::ScreenSampler;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class Reports {
 public:
  Reports() {
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      std::lock_guard lock(mutex_);
      last_ = json::parse(req.body, nullptr, false);
      changed_.notify_all();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Reports() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  void clear() {
    std::lock_guard lock(mutex_);
    last_ = json();
  }
  json last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  json wait(std::chrono::seconds timeout = 90s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !last_.is_null(); });
    return last_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  json last_;
};

// Samples the screen from `start`, keeping each distinct frame, until it has not changed for
// `quiet` (the page has settled on its first screen: the start-up gate's spinner is gone), and
// answers when the first frame equal to the settled one appeared, in ms after start. A few stray
// pixels (a caret) do not count as a difference. Fails at once when `p` is not running.
std::expected<double, std::string> first_settled_frame(ScreenSampler& screen, Process& p,
                                                       Clock::time_point start,
                                                       std::chrono::milliseconds quiet) {
  std::vector<std::pair<double, std::vector<uint32_t>>> frames;
  auto changed = Clock::now();
  while (Clock::now() - changed < quiet || frames.size() < 2) {
    if (auto why = not_running(p)) return std::unexpected(*why);
    if (Clock::now() - start > 60s) return std::unexpected("no settled frame within 60 s");
    auto frame = screen.sample();
    const double at = ms_between(start, Clock::now());
    if (frames.empty() || frame != frames.back().second) {
      frames.emplace_back(at, std::move(frame));
      changed = Clock::now();
    }
    std::this_thread::sleep_for(2ms);
  }
  const auto& last = frames.back().second;
  if (std::getenv("BENCH_VERBOSE"))
    for (const auto& [at, frame] : frames)
      std::fprintf(stderr, "  frame at %.0f ms: %zu pixels from the last\n", at,
                   differing(frame, last));
  for (const auto& [at, frame] : frames)
    if (differing(frame, last) <= 40) return at;
  return std::unexpected("no settled frame");
}

struct Figures {
  std::vector<double> paint_ms, pss, anon, pages, pss_alone;
};

std::string spread(std::vector<double> xs, const char* format) {
  if (xs.empty()) return "n/a";
  std::sort(xs.begin(), xs.end());
  char text[128];
  char pattern[96];
  std::snprintf(pattern, sizeof pattern, "%s (%s–%s)", format, format, format);
  std::snprintf(text, sizeof text, pattern, xs[xs.size() / 2], xs.front(), xs.back());
  return text;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

struct Target {
  const char* name;
  std::vector<std::string> argv;
  bool gpu_compositing;
  Figures figures{};
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  // The build folder, from this program's place in it (bench/shell/shell_bench).
  std::error_code own_error;
  const fs::path build =
      fs::read_symlink("/proc/self/exe", own_error).parent_path().parent_path().parent_path();
  if (own_error)
    return std::fprintf(stderr, "cannot find this program: %s\n", own_error.message().c_str()), 1;
  const std::string dist = TREVANE_BENCH_DIST;
  const std::string baseline = (build / "bench/shell/shell_bench_baseline").string();
  if (!fs::exists(fs::path(dist) / "index.html"))
    return std::fprintf(stderr, "build the page first (cd web && npm run build)\n"), 1;

  Desktop desktop;
  if (!desktop.error().empty()) return std::fprintf(stderr, "%s\n", desktop.error().c_str()), 1;
  ScreenSampler screen(desktop.display());
  if (!screen.ok()) return std::fprintf(stderr, "no MIT-SHM on the X display\n"), 1;
  char pattern[] = "/tmp/trevane-bench-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  const fs::path log = home / "bench.log";

  std::vector<Target> targets{
      {"application", {(build / "src/shell/trevane").string()}, false},
      {"application with GPU compositing (as before)",
       {(build / "src/shell/trevane").string()},
       true},
      {"plain WebKitGTK window", {baseline, dist}, false},
  };
  // Another WebKit program on the desktop shares the libraries, as a browser or mail program
  // would; it stays off the screen's sampled frames by being started under another display.
  Desktop other;
  if (!other.error().empty()) return std::fprintf(stderr, "%s\n", other.error().c_str()), 1;
  std::optional<Process> companion;
  companion.emplace(std::vector<std::string>{baseline, dist}, other.env(home / "companion"), log);
  if (!companion->error().empty())
    return std::fprintf(stderr, "cannot start %s\n", companion->error().c_str()), 1;

  // Starts the target, waits for its settled first screen and, unless warming up, for 10 s more;
  // then its figures, or why there are none.
  auto run = [&](Target& target,
                 bool measure) -> std::expected<std::pair<double, Memory>, std::string> {
    auto env = desktop.env(home / std::to_string(&target - targets.data()));
    if (target.gpu_compositing) env["TREVANE_GPU_COMPOSITING"] = "1";
    const auto start = Clock::now();
    Process p(target.argv, env, log);
    const auto paint = first_settled_frame(screen, p, start, 3s);
    if (!paint) return std::unexpected(paint.error());
    if (!measure) return std::pair{*paint, Memory{}};
    std::this_thread::sleep_until(start +
                                  std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double, std::milli>(*paint) + 10s));
    return std::pair{*paint, tree_memory(p.pid())};
  };
  auto failed = [&](const Target& target, const std::string& why) {
    std::fprintf(stderr, "%s: %s (its output: %s)\n", target.name, why.c_str(), log.c_str());
    return 1;
  };
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
    for (auto& target : targets) {
      auto got = run(target, round > 0);
      if (!got) return failed(target, got.error());
      if (round == 0) continue;
      const auto& [paint, memory] = *got;
      auto& f = target.figures;
      f.paint_ms.push_back(paint);
      f.pss.push_back(memory.pss_mb);
      f.anon.push_back(memory.anon_mb);
      f.pages.push_back(memory.pages_mb);
      if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "%s: paint %.0f ms, PSS %.1f MB, alone %.1f MB\n", target.name, paint,
                     memory.pss_mb, memory.pages_mb);
    }
  }
  // PSS again as the only WebKit program: the libraries' pages then fall to this tree alone.
  companion.reset();
  for (int round = 0; round < std::min(rounds, 3); ++round)
    for (auto& target : targets) {
      auto got = run(target, true);
      if (!got) return failed(target, got.error());
      target.figures.pss_alone.push_back(got->second.pss_mb);
    }

  // The bridge and video playback, in the application around the benchmark page.
  Reports reports;
  fs::path video = home / "result.mp4";
  const std::string make_video =
      "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=24 -t 5 -c:v libx264 -preset "
      "veryfast -pix_fmt yuv420p -movflags +faststart '" +
      video.string() + "'";
  if (std::system(make_video.c_str()) != 0) return std::fprintf(stderr, "ffmpeg failed\n"), 1;
  std::vector<double> plugin_rt, command_rt;
  json playback[2] = {json::array(), json::array()};
  for (int gpu = 0; gpu < 2; ++gpu) {
    for (int run = 0; run < 3; ++run) {
      auto env = desktop.env(home / "bench-app");
      if (gpu) env["TREVANE_GPU_COMPOSITING"] = "1";
      reports.clear();
      Process p({(build / "bench/shell/trevane-shell-bench-app").string(),
                 "trevane://bench/start?port=" + std::to_string(reports.port()) +
                     "&video=" + httplib::detail::encode_query_param(video.string())},
                env, log);
      // What a person sees: the screen's distinct frames in the 5 s before the page reports
      // that the video ended.
      std::vector<Clock::time_point> changes;
      std::vector<uint32_t> previous;
      const auto start = Clock::now();
      json r;
      while ((r = reports.last()).is_null() && Clock::now() - start < 90s) {
        if (auto why = not_running(p))
          return std::fprintf(stderr,
                              "application around the benchmark page: %s (its output: %s)\n",
                              why->c_str(), log.c_str()),
                 1;
        auto frame = screen.sample();
        if (frame != previous) changes.push_back(Clock::now());
        previous = std::move(frame);
        std::this_thread::sleep_for(2ms);
      }
      if (r.is_null()) return std::fprintf(stderr, "the benchmark page did not report\n"), 1;
      if (!gpu) {
        plugin_rt.push_back(r["pluginRoundTrip"].get<double>());
        command_rt.push_back(r["commandRoundTrip"].get<double>());
      }
      const auto end = Clock::now();
      r["playback"]["frames_on_screen"] =
          std::count_if(changes.begin(), changes.end(), [&](auto at) { return end - at < 5s; });
      playback[gpu].push_back(r["playback"]);
    }
  }

  std::printf("median (range) of %d runs each; Xvfb, software rendering\n", rounds);
  std::printf("start to the page's first screen on the X screen:\n");
  for (const auto& t : targets)
    std::printf("  %-46s %s ms\n", t.name, spread(t.figures.paint_ms, "%.0f").c_str());
  std::vector<double> vs_plain, vs_before;
  for (int i = 0; i < rounds; ++i) {
    vs_plain.push_back(targets[0].figures.paint_ms[i] / targets[2].figures.paint_ms[i]);
    vs_before.push_back(targets[0].figures.paint_ms[i] / targets[1].figures.paint_ms[i]);
  }
  std::printf("  ratio application / plain window (paired):   %s\n",
              spread(vs_plain, "%.2f").c_str());
  std::printf("  ratio application / with GPU compositing:    %s\n",
              spread(vs_before, "%.2f").c_str());
  std::printf(
      "idle memory of the process tree 10 s after that frame, MB: PSS with another WebKit\n"
      "program running (anonymous part) / PSS as the only WebKit program (%d runs) / each\n"
      "physical page once:\n",
      std::min(rounds, 3));
  for (const auto& t : targets)
    std::printf("  %-46s %s (%s) / %s / %s\n", t.name, spread(t.figures.pss, "%.1f").c_str(),
                spread(t.figures.anon, "%.1f").c_str(), spread(t.figures.pss_alone, "%.1f").c_str(),
                spread(t.figures.pages, "%.1f").c_str());
  std::printf("bridge round trip, median of 3 runs: platform query %.3f ms, command %.3f ms\n",
              median(plugin_rt), median(command_rt));
  for (int gpu = 0; gpu < 2; ++gpu)
    std::printf("5 s video (24 fps, 1280x720) over the window, 3 runs%s: %s\n",
                gpu ? ", GPU compositing" : "", playback[gpu].dump().c_str());
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
