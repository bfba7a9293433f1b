// bench_history [ENTRIES] [RUNS]: save_history and load_history with a list of ENTRIES
// history entries (10,000 by default) in a temporary configuration folder. Prints the
// median, fastest and slowest of RUNS runs in milliseconds: the command bodies alone,
// through the dispatcher (what the page waits for), and the main steps on their own.
// The machine's other work shows in the figures: run it a few times.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "commands/dispatch.hpp"
#include "json/json_text.hpp"
#include "platform/files.hpp"
#include "storage/history.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One entry as the page records a finished run: one result; every other entry upscaled once.
json entry(int i) {
  char id[40], stamp[32];
  std::snprintf(id, sizeof id, "3f6c1e2a-9b4d-4c7e-8a1f-%012d", i);
  std::snprintf(stamp, sizeof stamp, "2025-03-14T09:%02d:%02d.412Z", i / 60 % 60, i % 60);
  std::string folder = "/home/user/Videos/Project " + std::to_string(i % 40) +
                       "/gen_transition_20250314T09" + std::to_string(i % 60);
  json upscaled = json::array();
  if (i % 2)
    upscaled.push_back({{"target", "4k"},
                        {"upscaler", "topaz"},
                        {"videoPath", folder + "/transition_upscaled_4k.mp4"},
                        {"sizeMb", 48.7},
                        {"createdAt", stamp}});
  return json{
      {"id", id},
      {"timestamp", stamp},
      {"clipA", "/home/user/Videos/Project " + std::to_string(i % 40) + "/shot_" +
                    std::to_string(i) + ".mp4"},
      {"clipB", "/home/user/Pictures/still_" + std::to_string(i) + ".png"},
      {"models", {"balanced"}},
      {"prompt", i % 3 ? "slow dolly zoom from the street into the café, golden hour" : ""},
      {"duration", i % 4 ? "5" : "10"},
      {"outputDir", folder},
      {"results",
       {{{"model", "balanced"},
         {"videoUrl", "https://cdn.trevane.invalid/generations/" + std::string(id) + ".mp4"},
         {"videoPath", folder + "/transition_balanced.mp4"},
         {"sizeMb", 5.5 + (i % 10) / 10.0},
         {"elapsedSeconds", 61 + i % 50}}}},
      {"upscaled", upscaled}};
}

std::pair<bool, std::string> call(const std::shared_ptr<const trevane::AppState>& state,
                                  const char* name, json args) {
  std::promise<std::pair<bool, std::string>> answer;
  auto done = answer.get_future();
  trevane::commands::dispatch_command(state, name, std::move(args),
                                      [&](bool ok, std::string payload) {
                                        answer.set_value({ok, std::move(payload)});
                                      });
  return done.get();
}

// Times `step` alone: whatever it answers is freed after the clock has stopped, and
// `prepare` (argument building) runs before it starts.
template <class Step, class Prepare>
void measure(const char* what, int runs, Prepare prepare, Step step) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    auto input = prepare();
    auto start = Clock::now();
    [[maybe_unused]] auto output = step(std::move(input));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s median %7.1f   fastest %7.1f   slowest %7.1f\n", what, ms[ms.size() / 2],
              ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  char folder[] = "/tmp/trevane-bench-history-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  auto settings = trevane::Settings::compiled_in();
  trevane::Places places{
      .folders = trevane::platform::app_folders(folder, folder, nullptr, settings.app_identifier)};
  auto file = *places.folders.config / "history.json";

  auto state = trevane::AppState::create(std::move(settings), std::move(places));
  if (!state) return 1;
  json list = json::array();
  for (int i = 0; i < entries; ++i) list.push_back(entry(i));
  if (!trevane::storage::save_history(**state, list, 0)) return 1;
  std::string text = trevane::json_text::pretty(list);
  std::printf("%d entries, history.json %.1f MB, %d runs (milliseconds)\n", entries,
              text.size() / 1048576.0, runs);

  bool ok = true;
  auto nothing = [] { return 0; };
  auto entries_arg = [&] { return json{{"entries", list}}; };
  auto no_args = [] { return json::object(); };
  auto check = [&](auto result) {
    ok &= bool(result);
    return result;
  };
  // Bodies run on a thread of their own, as on the dispatcher's workers: on the main thread
  // malloc hands large blocks back to the system at once, and every run pays for fresh pages.
  auto on_a_worker = [](auto body) { return std::async(std::launch::async, body).get(); };
  std::printf("command bodies\n");
  measure("save_history", runs, nothing, [&](int) {
    return check(on_a_worker([&] { return trevane::storage::save_history(**state, list, 0); }));
  });
  measure("load_history", runs, nothing, [&](int) {
    return check(on_a_worker([&] { return trevane::storage::load_history(**state); }));
  });

  // One call at a time: the task of a call frees its arguments after answering, and freeing a
  // large list (on a worker) slows a call that follows on its heels. The page's next save of
  // such a list comes later than that: the shell needs longer to read its arguments.
  auto settled = [](auto make_args) {
    return [make_args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return make_args();
    };
  };
  auto dispatch = [&](const char* name) {
    return [&, name](json args) {
      auto answer = call(*state, name, std::move(args));
      ok &= answer.first;
      return answer;
    };
  };
  std::printf("through the dispatcher (arguments read, answer written)\n");
  measure("save_history", runs, settled(entries_arg), dispatch("save_history"));
  measure("load_history", runs, settled(no_args), dispatch("load_history"));
  measure("save_history, back to back", runs, entries_arg, dispatch("save_history"));
  std::printf("steps\n");
  measure("pretty text (in pieces, dropped)", runs, nothing, [&](int) {
    return trevane::json_text::write_pretty(list, [](std::string_view) { return true; });
  });
  measure("write, flush to disk, rename", runs, nothing,
          [&](int) { return check(trevane::platform::replace_file(file, text)); });
  measure("read the file", runs, nothing,
          [&](int) { return check(trevane::platform::read_whole_file(file)); });
  measure("answer text from the file's text", runs, nothing,
          [&](int) { return check(trevane::json_text::compact_from_text(text)); });
  measure("(the same through a tree)", runs, nothing, [&](int) {
    auto value = trevane::json_text::parse(text);
    ok &= bool(value);
    return trevane::json_text::compact(*value);
  });
  std::filesystem::remove_all(folder);
  if (!ok) std::fprintf(stderr, "a step failed\n");
  return ok ? 0 : 1;
}
