// trevane-invoke NAME 'JSON-ARGS': runs one command through the real dispatcher.
// Prints the JSON result on stdout and exits 0, or the error text on stderr and exits 1.
// Test support only; not part of the product.
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "commands/dispatch.hpp"
#include "json/json_text.hpp"
#include "platform/process.hpp"

namespace {

int usage() {
  std::cerr << "usage: trevane-invoke [--account-service URL] [--kling URL] [--fal URL]\n"
               "                      [--ffmpeg-archive URL] [--ffmpeg-dirs DIR:DIR...]\n"
               "                      [--opener PROGRAM] NAME [JSON-ARGS]\n";
  return 2;
}

// "--ffmpeg-dirs" replaces the system folders searched for FFmpeg; empty text means none.
std::vector<std::filesystem::path> split_dirs(std::string_view list) {
  std::vector<std::filesystem::path> dirs;
  while (!list.empty()) {
    auto colon = list.find(':');
    if (auto dir = list.substr(0, colon); !dir.empty()) dirs.emplace_back(dir);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return dirs;
}

}  // namespace

int main(int argc, char** argv) {
  // As in the app: a write past a file-size limit fails with its error instead of killing us.
  trevane::platform::ignore_file_size_signal();
  auto settings = trevane::Settings::compiled_in();
  auto places = trevane::Places::of_process(settings.app_identifier);
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (!opt.starts_with("--")) break;
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (opt == "--account-service")
      settings.account_service_url = value;
    else if (opt == "--kling")
      settings.kling_api_url = value;
    else if (opt == "--fal")
      settings.fal_queue_url = value;
    else if (opt == "--ffmpeg-archive")
      settings.ffmpeg_archive_url = value;
    else if (opt == "--ffmpeg-dirs")
      places.tool_dirs = split_dirs(value);
    else if (opt == "--opener")
      places.opener = value;
    else
      return usage();
  }
  if (i >= argc) return usage();
  std::string name = argv[i++];
  nlohmann::json args = nlohmann::json::object();
  if (i < argc) {
    // Read as the window's bridge reads the page's arguments (one level less: no call around).
    auto read = trevane::json_text::parse(argv[i], trevane::json_text::kMaxDepth + 1);
    if (!read) {
      std::cerr << "JSON-ARGS is not JSON: " << read.error() << "\n";
      return 2;
    }
    args = std::move(*read);
  }

  auto state = trevane::AppState::create(std::move(settings), std::move(places));
  if (!state) {
    std::cerr << state.error() << "\n";
    return 101;
  }

  std::promise<std::pair<bool, std::string>> answer;
  auto done = answer.get_future();
  bool handled = trevane::commands::dispatch_command(*state, name, std::move(args),
                                                     [&answer](bool ok, std::string payload) {
                                                       answer.set_value({ok, std::move(payload)});
                                                     });
  if (!handled) {
    std::cerr << trevane::commands::not_found_message(name) << "\n";
    return 1;
  }
  auto [ok, payload] = done.get();
  (ok ? std::cout : std::cerr) << payload << "\n";
  std::cout.flush();
  // Detached workers may still hold the state; leave without running destructors.
  std::fflush(nullptr);
  std::_Exit(ok ? 0 : 1);
}
