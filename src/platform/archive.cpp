#include "platform/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace trevane::platform {
namespace {

using ReadArchive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using DiskWriter = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  if (text) return text;
  int number = archive_errno(a);
  return number ? os_error_text(number) : "unknown archive error";
}

// Number of levels a relative path climbs above its starting folder at its lowest point
// (0 when it never leaves it); -1 for an absolute path.
int climb(std::string_view path) {
  if (path.starts_with('/')) return -1;
  int depth = 0, lowest = 0;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..")
      lowest = std::min(lowest, --depth);
    else
      ++depth;
  }
  return -lowest;
}

// An entry name is accepted only as a plain relative path without ".." components.
bool inside(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  while (!name.empty()) {
    auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return true;
}

// A symbolic link may point anywhere inside the destination, measured from its own folder.
bool link_stays_inside(std::string_view entry_name, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::string_view folder = entry_name;
  auto slash = folder.rfind('/');
  folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
  std::string combined = std::string(folder) + (folder.empty() ? "" : "/") + std::string(target);
  return climb(combined) == 0;
}

Result<void> copy_data(struct archive* in, struct archive* out) {
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(archive_error(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return fail(archive_error(out));
  }
}

}  // namespace

std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination) {
  auto at_open = [](std::string text) {
    return std::unexpected(ArchiveError{ArchiveError::Stage::open, std::move(text)});
  };
  auto in_entries = [](std::string text) {
    return std::unexpected(ArchiveError{ArchiveError::Stage::entries, std::move(text)});
  };
  // Resolve the destination once, so that its own symbolic links (a home folder that is a
  // link, say) do not trip the check for extracting through links.
  std::error_code ec;
  auto root = std::filesystem::canonical(destination, ec);
  if (ec) return at_open(os_error_text(ec));

  ReadArchive in(archive_read_new(), &archive_read_free);
  DiskWriter out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return at_open("out of memory");
  archive_read_support_filter_all(in.get());
  archive_read_support_format_all(in.get());
  // Entry names are made absolute below, after our own check, so the absolute-path guard
  // cannot be used; the ".." and link guards still apply to every path written.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  // A file that cannot be opened at all is told apart from one that is no archive.
  if (int probe = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC); probe < 0)
    return at_open(os_error_text(errno));
  else
    ::close(probe);
  if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
    return in_entries(archive_error(in.get()));

  struct archive_entry* entry;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return in_entries(archive_error(in.get()));

    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    if (!inside(name))
      return in_entries("refusing entry '" + name + "': it lies outside the folder");
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      if (!inside(hardlink))
        return in_entries("refusing entry '" + name + "': its link points outside the folder");
      archive_entry_copy_hardlink(entry, (root / hardlink).c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return in_entries("refusing entry '" + name + "': its link points outside the folder");
    }
    archive_entry_copy_pathname(entry, (root / name).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return in_entries(archive_error(out.get()));
    if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) return in_entries(copied.error());
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return in_entries(archive_error(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return in_entries(archive_error(out.get()));
  return {};
}

}  // namespace trevane::platform
