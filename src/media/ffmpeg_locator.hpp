#pragma once
// Where the FFmpeg tools are taken from: the private copy in the app bin directory first,
// then the system folders, then the bare name for the program search.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/folders.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// The executable's file name of a tool ("ffmpeg", "ffprobe").
std::string executable_name(std::string_view tool);

// The local data folder of `folders`, then "bin". Creates nothing.
// Fails with "Could not determine local data directory".
Result<std::filesystem::path> app_bin_dir(const platform::AppFolders& folders);

// The path to start the tool with: the first candidate that exists (the app bin directory,
// then `places.tool_dirs` in order), else the bare executable name. Looks anew at every call.
std::string find_ffmpeg_binary(const Places& places, std::string_view tool);

// "ready" when both tools exist where find_ffmpeg_binary points, else "missing".
std::string ffmpeg_status(const Places& places);

}  // namespace trevane::media
