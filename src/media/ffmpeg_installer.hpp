#pragma once
// Installs a private copy of the FFmpeg tools into the app bin directory from the release
// archive named in the settings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// Downloads, unpacks, moves both executables into the bin folder, verifies by running
// "ffmpeg -version". Answers that output's first line, or "FFmpeg installed".
Result<std::string> install_ffmpeg(const AppState& state);

// Download and unpack into `bin_dir`; `tool` ("ffmpeg") must end up directly in it.
Result<void> download_and_extract_ffmpeg(const platform::HttpClient& client,
                                         const std::string& archive_url, std::string_view tool,
                                         const std::filesystem::path& bin_dir);

// The first file called `name` under `folder`, depth first in listing order; unreadable
// folders count as empty.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);

// The first line of a tool's output without its line end; nothing when the output is empty.
std::optional<std::string> first_line(std::string_view output);

// The Windows unpacking command: PowerShell's Expand-Archive with both paths in single
// quotes, every single-quote character inside them doubled.
std::string expand_archive_command(std::string_view archive_path, std::string_view destination);

}  // namespace trevane::media
