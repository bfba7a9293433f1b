#include "media/ffmpeg_locator.hpp"

#include <mutex>

#include "platform/folders.hpp"
#include "platform/utf8.hpp"

namespace trevane::media {
namespace {

std::mutex dirs_mutex;
std::vector<std::filesystem::path>& configured_dirs() {
  static std::vector<std::filesystem::path> dirs{"/usr/local/bin", "/usr/bin"};
  return dirs;
}

// Any entry counts, file or folder, links followed.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string executable_name(std::string_view tool) {
  return std::string(tool);
}

Result<std::filesystem::path> app_bin_dir() {
  auto data = platform::app_data_dir();
  if (!data) return fail(data.error());
  return *data / "bin";
}

std::vector<std::filesystem::path> system_tool_dirs() {
  std::lock_guard lock(dirs_mutex);
  return configured_dirs();
}

void set_system_tool_dirs(std::vector<std::filesystem::path> dirs) {
  std::lock_guard lock(dirs_mutex);
  configured_dirs() = std::move(dirs);
}

std::string find_ffmpeg_binary(std::string_view tool) {
  std::string file = executable_name(tool);
  if (auto bin = app_bin_dir()) {
    if (auto candidate = *bin / file; entry_exists(candidate))
      return platform::lossy_utf8(candidate.native());
  }
  for (const auto& dir : system_tool_dirs()) {
    if (auto candidate = dir / file; entry_exists(candidate)) return candidate.string();
  }
  return file;
}

std::string ffmpeg_status() {
  // A bare name is tested against the current folder, not the program search: a copy found
  // only on PATH counts as missing, so the private copy gets installed.
  auto ffmpeg = find_ffmpeg_binary("ffmpeg");
  auto ffprobe = find_ffmpeg_binary("ffprobe");
  if (!entry_exists(ffmpeg)) return "missing";
  if (!entry_exists(ffprobe)) return "missing";
  return "ready";
}

}  // namespace trevane::media
