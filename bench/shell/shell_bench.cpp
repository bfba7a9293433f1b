// Window benchmarks under Xvfb, numbers only:
//  - process start to the page's first paint: the application vs a bare WebKitGTK window
//    showing the same page;
//  - idle memory (PSS) of the application with its web-view processes (with the benchmark page
//    and with the real page);
//  - bridge round trip page -> native -> page (a platform query and a dispatched command).
// Usage: shell_bench [ROUNDS]
#include <httplib.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using trevane::testing::Desktop;
using trevane::testing::Process;

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  json wait(std::chrono::seconds timeout = 60s) {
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

struct Memory {
  long pss_kib = 0;   // proportional set size: shared pages split among their users
  long anon_kib = 0;  // of which anonymous (heap, JS, buffers)
};

// Memory of `root` and every process below it.
Memory tree_memory(pid_t root) {
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0 || tree.contains(pid)) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      if (tree.contains(ppid)) {
        tree.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  Memory total;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) total.pss_kib += std::atol(line.c_str() + 4);
      if (line.starts_with("Pss_Anon:")) total.anon_kib += std::atol(line.c_str() + 9);
    }
  }
  return total;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const fs::path build = trevane::testing::build_dir();
  const std::string app = (build / "bench/shell/trevane-shell-bench-app").string();
  const std::string product = (build / "src/shell/trevane").string();
  const std::string baseline = (build / "bench/shell/shell_bench_baseline").string();
  const std::string page = fs::path(TREVANE_BENCH_PAGE).string();

  Desktop desktop;
  if (!desktop.error().empty()) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  Reports reports;
  char pattern[] = "/tmp/trevane-bench-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  const auto env = desktop.env(home);
  const fs::path log = home / "bench.log";

  std::vector<double> app_paint, base_paint, plugin_rt, command_rt;
  Memory app_memory, base_memory;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
    {
      reports.clear();
      const double start = now_ms();
      Process p({baseline, "file://" + page + "?port=" + std::to_string(reports.port())}, env, log);
      json r = reports.wait();
      if (r.is_null()) return std::fprintf(stderr, "the plain window did not report\n"), 1;
      if (round > 0) base_paint.push_back(r["firstPaint"].get<double>() - start);
      if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "plain %s start %.0f\n", r.dump().c_str(), start);
      if (round == rounds) {
        std::this_thread::sleep_for(3s);
        base_memory = tree_memory(p.pid());
      }
    }
    {
      reports.clear();
      const double start = now_ms();
      Process p({app, "trevane://bench/start?port=" + std::to_string(reports.port())}, env, log);
      json r = reports.wait();
      if (r.is_null()) return std::fprintf(stderr, "the application did not report\n"), 1;
      if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "app %s start %.0f\n", r.dump().c_str(), start);
      if (round > 0) {
        app_paint.push_back(r["firstPaint"].get<double>() - start);
        plugin_rt.push_back(r["pluginRoundTrip"].get<double>());
        command_rt.push_back(r["commandRoundTrip"].get<double>());
      }
      if (round == rounds) {
        std::this_thread::sleep_for(3s);
        app_memory = tree_memory(p.pid());
      }
    }
  }
  // The product itself with its own page, once that has settled.
  Memory product_memory;
  {
    Process p({product}, env, log);
    std::this_thread::sleep_for(8s);
    product_memory = tree_memory(p.pid());
  }
  const double app_ms = median(app_paint), base_ms = median(base_paint);
  std::printf(
      "start to first paint, median of %d: application %.0f ms, plain WebKitGTK window %.0f ms"
      " (ratio %.2f)\n",
      rounds, app_ms, base_ms, app_ms / base_ms);
  std::printf(
      "idle memory with the web-view processes, PSS (anonymous part): application %.1f MB"
      " (%.1f MB), plain window %.1f MB (%.1f MB)\n",
      app_memory.pss_kib / 1024.0, app_memory.anon_kib / 1024.0, base_memory.pss_kib / 1024.0,
      base_memory.anon_kib / 1024.0);
  std::printf("idle memory of the application with its real page: %.1f MB (%.1f MB)\n",
              product_memory.pss_kib / 1024.0, product_memory.anon_kib / 1024.0);
  std::printf("bridge round trip, median: platform query %.3f ms, dispatched command %.3f ms\n",
              median(plugin_rt), median(command_rt));
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
