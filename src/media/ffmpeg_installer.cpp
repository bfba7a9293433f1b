#include "media/ffmpeg_installer.hpp"

#include <cstdint>
#include <mutex>
#include <system_error>

#include "media/fetch_to_file.hpp"
#include "media/ffmpeg_locator.hpp"
#include "platform/archive.hpp"
#include "platform/http_status.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace trevane::media {
namespace {

namespace fs = std::filesystem;

// The archive is unpacked into a staging folder of its own, so that a copy already in the bin
// folder is never taken for the new one and an archive folder called "ffmpeg" cannot clash
// with the executable of that name. Its name contains "ffmpeg", so the clean-up removes it.
constexpr std::string_view kUnpackFolder = "ffmpeg-unpacked";
// Holds the tools being replaced until both new ones are in place; also removed by the clean-up.
constexpr std::string_view kPreviousFolder = "ffmpeg-previous";

// Far above any FFmpeg release (a few hundred MiB in a few hundred entries), far below what a
// small archive of zeros or of empty files could fill a disk with.
constexpr platform::UnpackLimits kUnpackLimits{.bytes = std::uint64_t(1) << 30, .entries = 10000};

std::string archive_file_name(std::string_view tool) {
  return std::string(tool) + ".zip";
}

// Adds the execute bits to a regular file, never through a link.
void make_executable(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec)))
    fs::permissions(path,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
}

// Runs a staged tool with "-version": its output on exit status 0.
Result<std::string> verify(const fs::path& tool) {
  auto version = platform::run_program(tool.string(), {"-version"});
  if (!version) return fail("FFmpeg verification failed: " + version.error());
  if (!version->success()) return fail("Downloaded FFmpeg binary failed to run");
  return std::move(version->stdout_bytes);
}

// Removes, ignoring every error, the folders directly in `bin_dir` whose names contain
// "ffmpeg" (exact case), then the archive.
void clean_up(const fs::path& bin_dir, const fs::path& archive) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(bin_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec) &&
        it->path().filename().string().find("ffmpeg") != std::string::npos)
      doomed.push_back(it->path());
  }
  for (const auto& folder : doomed) fs::remove_all(folder, ec);
  fs::remove(archive, ec);
}

// Moves each staged tool (path, file name) onto its file name in `bin_dir`, in order. A tool
// already there is first set aside in `previous_dir`; when a move fails, the tools moved
// before it are taken back out and those set aside return, so `bin_dir` holds the tools it
// held before (or none). A folder in a tool's place is left alone: the move onto it fails.
Result<void> move_into_place(const std::vector<std::pair<fs::path, std::string>>& staged,
                             const fs::path& bin_dir, const fs::path& previous_dir) {
  struct Moved {
    fs::path target;
    std::optional<fs::path> previous;
  };
  std::vector<Moved> moved;
  auto put_back = [&](const Moved& step) {
    std::error_code ignored;
    if (step.previous)
      fs::rename(*step.previous, step.target, ignored);
    else
      fs::remove(step.target, ignored);
  };
  auto undo = [&](std::string error) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) put_back(*it);
    return fail(std::move(error));
  };

  std::error_code ec;
  for (const auto& [found, file] : staged) {
    Moved step{bin_dir / file, std::nullopt};
    auto status = fs::symlink_status(step.target, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
      step.previous = previous_dir / file;
      fs::create_directory(previous_dir, ec);
      if (!ec) fs::rename(step.target, *step.previous, ec);
      if (ec) return undo("Failed to move " + file + ": " + platform::os_error_text(ec));
    }
    fs::rename(found, step.target, ec);
    if (ec) {
      // Only what was set aside returns; whatever stood in the way stays.
      if (step.previous) put_back(step);
      return undo("Failed to move " + file + ": " + platform::os_error_text(ec));
    }
    moved.push_back(std::move(step));
  }
  return {};
}

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      if (auto hit = find_file_recursive(it->path(), name)) return hit;
    } else if (it->path().filename() == name && fs::is_regular_file(status)) {
      return it->path();
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_line(std::string_view output) {
  if (output.empty()) return std::nullopt;
  auto end = output.find('\n');
  std::string_view line = output.substr(0, end);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

Result<std::string> download_and_extract_ffmpeg(const platform::HttpClient& client,
                                                const std::string& archive_url,
                                                std::size_t max_archive_bytes,
                                                std::string_view tool, const fs::path& bin_dir) {
  std::string t(tool);
  fs::path archive = bin_dir / archive_file_name(tool);

  auto accept_status = [&](const platform::HttpResponse& h) {
    if (h.status >= 200 && h.status <= 299) return Result<void>{};
    return Result<void>(
        fail("Download failed for " + t + " (HTTP " + platform::status_line_text(h.status) + ")"));
  };
  auto fetched = fetch_to_file(client, archive_url, archive, accept_status, max_archive_bytes);
  if (!fetched) {
    const auto& e = fetched.error();
    switch (e.kind) {
      case FetchError::Kind::no_reply:
        return fail("Failed to download " + t + ": " + e.text);
      case FetchError::Kind::refused:
        return fail(e.text);
      case FetchError::Kind::body:
        return fail("Failed to read " + t + " download: " + e.text);
      case FetchError::Kind::write:
        return fail("Failed to write " + t + ".zip: " + e.text);
    }
  }

  // From here on a failure removes what this run added, so the tools already in place (or
  // none) stay as they were.
  fs::path staging = bin_dir / kUnpackFolder, previous = bin_dir / kPreviousFolder;
  auto abandon = [&](std::string error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove_all(previous, ignored);
    fs::remove(archive, ignored);
    return fail(std::move(error));
  };
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(previous, ec);
  fs::create_directory(staging, ec);
  if (ec) return abandon("Failed to extract " + t + ": " + platform::os_error_text(ec));
  if (auto extracted = platform::extract_archive(archive, staging, kUnpackLimits); !extracted) {
    const auto& e = extracted.error();
    if (e.stage == platform::ArchiveError::Stage::open)
      return abandon("Failed to extract " + t + ": " + e.text);
    return abandon("Extraction failed for " + t + ": " + e.text);
  }

  // Each tool is run where it was unpacked; only tools that run are moved into place.
  std::vector<std::pair<fs::path, std::string>> staged;
  std::string version;
  for (std::string_view name : {"ffmpeg", "ffprobe"}) {
    std::string file = executable_name(name);
    auto found = find_file_recursive(staging, file);
    if (!found) {
      if (name == tool) return abandon(executable_name(tool) + " not found after extraction");
      continue;
    }
    make_executable(*found);
    auto output = verify(*found);
    if (!output) return abandon(output.error());
    if (name == tool) version = std::move(*output);
    staged.emplace_back(*found, file);
  }
  if (auto moved = move_into_place(staged, bin_dir, previous); !moved)
    return abandon(moved.error());

  clean_up(bin_dir, archive);
  return version;
}

Result<std::string> install_ffmpeg(const AppState& state) {
  // Two installations at once would unpack into and clean up the same folder.
  std::lock_guard lock(state.ffmpeg_install);
  auto bin_dir = app_bin_dir(state.places.folders);
  if (!bin_dir) return fail(bin_dir.error());
  std::error_code ec;
  fs::create_directories(*bin_dir, ec);
  if (ec) return fail("Failed to create bin dir: " + platform::os_error_text(ec));

  auto version =
      download_and_extract_ffmpeg(*state.client, state.settings.ffmpeg_archive_url,
                                  state.settings.max_ffmpeg_archive_bytes, "ffmpeg", *bin_dir);
  if (!version) return fail(version.error());
  return first_line(platform::lossy_utf8(*version)).value_or("FFmpeg installed");
}

}  // namespace trevane::media
