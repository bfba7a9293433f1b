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

// The disk writer's text with the system's reason, which it keeps apart ("Write failed" alone
// does not say that the disk is full). Its own complaints carry no error number.
std::string write_error(struct archive* out) {
  int number = archive_errno(out);
  if (!archive_error_string(out) || number <= 0) return archive_error(out);
  return std::string(archive_error_string(out)) + ": " + os_error_text(number);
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

std::string size_limit_text(std::uint64_t max_bytes) {
  return "the archive unpacks to more than " + std::to_string(max_bytes >> 20) + " MiB";
}

std::string entry_limit_text(std::uint64_t max_entries) {
  return "the archive holds more than " + std::to_string(max_entries) + " entries";
}

// Copies one entry's content, counting it against `budget`. The disk writer reports a failed
// or short write only as a warning, so anything but a clean write is a failure here.
Result<void> copy_data(struct archive* in, struct archive* out, std::uint64_t& budget,
                       std::uint64_t max_bytes) {
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(archive_error(in));
    if (size > budget) return fail(size_limit_text(max_bytes));
    budget -= size;
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fail(write_error(out));
  }
}

}  // namespace

std::expected<void, ArchiveError> extract_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination,
                                                  const UnpackLimits& limits) {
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
  // cannot be used; the ".." guard and the one against writing through a link on disk still
  // apply to every path written.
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

  std::uint64_t budget = limits.bytes, entries = 0;
  struct archive_entry* entry;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return in_entries(archive_error(in.get()));
    // Empty entries cost no bytes but a file each: a million of them would pass the size limit.
    if (++entries > limits.entries) return in_entries(entry_limit_text(limits.entries));

    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    if (!inside(name))
      return in_entries("refusing entry '" + name + "': it lies outside the folder");
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry))
      return in_entries("refusing entry '" + name + "': it is a link");
    if (type != AE_IFREG && type != AE_IFDIR)
      return in_entries("refusing entry '" + name + "': it is not a file or folder");
    // A declared size over the budget is refused before anything is written.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        std::uint64_t(archive_entry_size(entry)) > budget)
      return in_entries(size_limit_text(limits.bytes));
    archive_entry_copy_pathname(entry, (root / name).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return in_entries(write_error(out.get()));
    if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
      if (auto copied = copy_data(in.get(), out.get(), budget, limits.bytes); !copied)
        return in_entries(copied.error());
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return in_entries(write_error(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return in_entries(write_error(out.get()));
  return {};
}

}  // namespace trevane::platform
