#include "media/ffmpeg_installer.hpp"

#include <array>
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

// The archive is unpacked into a folder of its own, so that a copy already in the bin
// folder is never taken for the new one and an archive folder called "ffmpeg" cannot clash
// with the executable of that name. Its name contains "ffmpeg", so the clean-up removes it.
constexpr std::string_view kUnpackFolder = "ffmpeg-unpacked";

std::string archive_file_name(std::string_view tool) {
  return std::string(tool) + ".zip";
}

void make_executable(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec))
    fs::permissions(path,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read,
                    fs::perm_options::add, ec);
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

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      if (auto hit = find_file_recursive(it->path(), name)) return hit;
    } else if (it->path().filename() == name && it->is_regular_file(type_ec)) {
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

std::string expand_archive_command(std::string_view archive_path, std::string_view destination) {
  // PowerShell reads U+0027 and the typographic single quotes U+2018 to U+201B alike.
  static constexpr std::array<std::string_view, 4> kTypographic = {"\xE2\x80\x98", "\xE2\x80\x99",
                                                                   "\xE2\x80\x9A", "\xE2\x80\x9B"};
  auto quote = [](std::string_view text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '\'') {
        out += "''";
        ++i;
        continue;
      }
      bool doubled = false;
      for (auto mark : kTypographic) {
        if (text.substr(i).starts_with(mark)) {
          out.append(mark).append(mark);
          i += mark.size();
          doubled = true;
          break;
        }
      }
      if (!doubled) out.push_back(text[i++]);
    }
    return out + "'";
  };
  return "Expand-Archive -Force -Path " + quote(archive_path) + " -DestinationPath " +
         quote(destination);
}

Result<void> download_and_extract_ffmpeg(const platform::HttpClient& client,
                                         const std::string& archive_url, std::string_view tool,
                                         const fs::path& bin_dir) {
  std::string t(tool);
  fs::path archive = bin_dir / archive_file_name(tool);

  auto fetched = fetch_to_file(client, archive_url, archive, [&](const platform::HttpResponse& h) {
    if (h.status >= 200 && h.status <= 299) return Result<void>{};
    return Result<void>(
        fail("Download failed for " + t + " (HTTP " + platform::status_line_text(h.status) + ")"));
  });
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

  fs::path unpack = bin_dir / kUnpackFolder;
  std::error_code ec;
  fs::remove_all(unpack, ec);
  fs::create_directory(unpack, ec);
  if (ec) return fail("Failed to extract " + t + ": " + platform::os_error_text(ec));
  if (auto extracted = platform::extract_archive(archive, unpack); !extracted) {
    const auto& e = extracted.error();
    if (e.stage == platform::ArchiveError::Stage::open)
      return fail("Failed to extract " + t + ": " + e.text);
    return fail("Extraction failed for " + t + ": " + e.text);
  }

  for (std::string_view name : {"ffmpeg", "ffprobe"}) {
    std::string file = executable_name(name);
    auto found = find_file_recursive(unpack, file);
    if (!found) continue;
    fs::path destination = bin_dir / file;
    fs::rename(*found, destination, ec);
    if (ec) return fail("Failed to move " + file + ": " + platform::os_error_text(ec));
    make_executable(destination);
  }

  clean_up(bin_dir, archive);

  std::string expected = executable_name(tool);
  if (!fs::exists(bin_dir / expected, ec)) return fail(expected + " not found after extraction");
  return {};
}

Result<std::string> install_ffmpeg(const AppState& state) {
  // Two installations at once would unpack into and clean up the same folder.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto bin_dir = app_bin_dir();
  if (!bin_dir) return fail(bin_dir.error());
  std::error_code ec;
  fs::create_directories(*bin_dir, ec);
  if (ec) return fail("Failed to create bin dir: " + platform::os_error_text(ec));

  if (auto installed = download_and_extract_ffmpeg(*state.client, state.settings.ffmpeg_archive_url,
                                                   "ffmpeg", *bin_dir);
      !installed)
    return fail(installed.error());

  auto version =
      platform::run_program((*bin_dir / executable_name("ffmpeg")).string(), {"-version"});
  if (!version) return fail("FFmpeg verification failed: " + version.error());
  if (!version->success()) return fail("Downloaded FFmpeg binary failed to run");
  return first_line(platform::lossy_utf8(version->stdout_bytes)).value_or("FFmpeg installed");
}

}  // namespace trevane::media
