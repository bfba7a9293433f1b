#pragma once
// Where the FFmpeg tools are taken from: the private copy in the app bin directory first,
// then the system folders, then the bare name for the program search.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace trevane::media {

// The executable's file name of a tool ("ffmpeg", "ffprobe").
std::string executable_name(std::string_view tool);

// The local data folder, the application identifier, then "bin". Creates nothing.
// Fails with "Could not determine local data directory".
Result<std::filesystem::path> app_bin_dir();

// The path to start the tool with: the first candidate that exists, else the bare
// executable name. Looks anew at every call.
std::string find_ffmpeg_binary(std::string_view tool);

// "ready" when both tools exist where find_ffmpeg_binary points, else "missing".
std::string ffmpeg_status();

// The folders searched after the app bin directory; /usr/local/bin and /usr/bin unless
// replaced (tests and the command-line runner replace them).
std::vector<std::filesystem::path> system_tool_dirs();
void set_system_tool_dirs(std::vector<std::filesystem::path> dirs);

}  // namespace trevane::media
