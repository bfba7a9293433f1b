#include "media/ffmpeg_locator.hpp"

#include "platform/utf8.hpp"

namespace trevane::media {
namespace {

// Any entry counts, file or folder, links followed.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string executable_name(std::string_view tool) {
  return std::string(tool);
}

Result<std::filesystem::path> app_bin_dir(const platform::AppFolders& folders) {
  auto data = folders.data_dir();
  if (!data) return fail(data.error());
  return *data / "bin";
}

std::string find_ffmpeg_binary(const Places& places, std::string_view tool) {
  std::string file = executable_name(tool);
  if (auto bin = app_bin_dir(places.folders)) {
    if (auto candidate = *bin / file; entry_exists(candidate))
      return platform::lossy_utf8(candidate.native());
  }
  for (const auto& dir : places.tool_dirs) {
    if (auto candidate = dir / file; entry_exists(candidate)) return candidate.string();
  }
  return file;
}

std::string ffmpeg_status(const Places& places) {
  // A bare name is tested against the current folder, not the program search: a copy found
  // only on PATH counts as missing, so the private copy gets installed.
  auto ffmpeg = find_ffmpeg_binary(places, "ffmpeg");
  auto ffprobe = find_ffmpeg_binary(places, "ffprobe");
  if (!entry_exists(ffmpeg)) return "missing";
  if (!entry_exists(ffprobe)) return "missing";
  return "ready";
}

}  // namespace trevane::media
