#pragma once
// Archives built in tests with libarchive: zip or tar.xz, with files, folders and links,
// including entries no well-behaved tool would write.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trevane::testing {

enum class ArchiveFormat {
  zip,
  tar_xz,
  // A zip as a stream writer leaves it: each entry's sizes only in a descriptor after its
  // content. Bytes after the end hide the directory at the end, so the entries are read one
  // after the other with no size known before their content.
  zip_streamed,
};

struct ArchiveEntry {
  std::string name;
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK; a hard link is AE_IFREG + link
  std::string content;
  std::string link;  // symlink target or hard link source
  int mode = 0644;

  static ArchiveEntry file(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), AE_IFREG, std::move(content), "", mode};
  }
  static ArchiveEntry folder(std::string name) { return {std::move(name), AE_IFDIR, "", "", 0755}; }
  static ArchiveEntry symlink(std::string name, std::string target) {
    return {std::move(name), AE_IFLNK, "", std::move(target), 0777};
  }
  static ArchiveEntry hardlink(std::string name, std::string source) {
    return {std::move(name), AE_IFREG, "", std::move(source), 0644};
  }
};

inline void write_archive(const std::filesystem::path& path, ArchiveFormat format,
                          const std::vector<ArchiveEntry>& entries) {
  struct archive* a = archive_write_new();
  if (format != ArchiveFormat::tar_xz) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK)
      archive_entry_set_symlink(entry, e.link.c_str());
    else if (!e.link.empty())
      archive_entry_set_hardlink(entry, e.link.c_str());
    if (format == ArchiveFormat::zip_streamed && e.type == AE_IFREG)
      archive_entry_unset_size(entry);
    else
      archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? e.content.size() : 0);
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  if (format == ArchiveFormat::zip_streamed) {
    // Past the last 64 KiB, where a reader looks for the directory's end record.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1 << 17, '\0');
  }
}

}  // namespace trevane::testing
