#pragma once
// Installs a private copy of the FFmpeg tools into the app bin directory from the release
// archive named in the settings.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::media {

// Downloads, unpacks, verifies and moves both executables into the bin folder. Answers the
// first line of "ffmpeg -version", or "FFmpeg installed" when it prints nothing.
Result<std::string> install_ffmpeg(const AppState& state);

// Downloads the archive into `bin_dir` (refusing one over `max_archive_bytes`), unpacks it
// into a staging folder there, runs each tool found with "-version" and only then moves them
// directly into `bin_dir`; `tool` ("ffmpeg") is required. Answers `tool`'s version output. A
// failure after the download removes the archive and the staging folder, leaving the tools
// already in `bin_dir` as they were: when the second tool cannot be moved into place, the
// first is taken back out and the one it replaced returns.
Result<std::string> download_and_extract_ffmpeg(const platform::HttpClient& client,
                                                const std::string& archive_url,
                                                std::size_t max_archive_bytes,
                                                std::string_view tool,
                                                const std::filesystem::path& bin_dir);

// The first regular file called `name` under `folder`, depth first in listing order; links
// are neither taken nor followed, unreadable folders count as empty.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);

// The first line of a tool's output without its line end; nothing when the output is empty.
std::optional<std::string> first_line(std::string_view output);

}  // namespace trevane::media
