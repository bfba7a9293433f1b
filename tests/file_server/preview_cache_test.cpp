// The preview cache on real folders: it keeps to its folder, never following a link nor touching
// what is not its own, and to its size on disk, alone or with another cache on the same folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_server/preview_cache.hpp"
#include "test_support.hpp"

namespace trevane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using file_server::Preview;
using file_server::PreviewCache;

// A picture as far as the cache can tell: a JPEG's first and last bytes around `size` others.
Preview jpeg(size_t size) {
  return {"\xff\xd8\xff" + std::string(size, 'x') + "\xff\xd9", "image/jpeg"};
}

// Keeps `picture` for the file at `file` as asked at `width`; returns its entry.
fs::path keep(PreviewCache& cache, const fs::path& file, const Preview& picture, int width = 32) {
  struct stat now {};
  EXPECT_EQ(::stat(file.c_str(), &now), 0) << file;
  const auto entry = cache.entry(file.native(), now, {width, width});
  cache.store(entry, file.native(), picture);
  return entry;
}

// What `path` and everything below it take on disk, as du counts it (links not followed).
std::uint64_t on_disk(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  std::uint64_t total = std::uint64_t(info.st_blocks) * 512;
  if (S_ISDIR(info.st_mode))
    for (const auto& entry : fs::directory_iterator(path)) total += on_disk(entry.path());
  return total;
}

// Everything below `dir`, links not followed: each entry's kind, a hash of its bytes or where
// it leads, and its modification time.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
    std::string what = std::to_string(info.st_mode) + ' ' + std::to_string(info.st_mtim.tv_sec) +
                       '.' + std::to_string(info.st_mtim.tv_nsec) + ' ';
    if (S_ISREG(info.st_mode))
      what += std::to_string(std::hash<std::string>{}(read_file(entry.path())));
    if (S_ISLNK(info.st_mode)) what += fs::read_symlink(entry.path()).native();
    seen[fs::relative(entry.path(), dir)] = what;
  }
  return seen;
}

// A file's folder name and a picture name of another version, as the cache makes them.
const char* kFolderName = "0123456789abcdef0123456789abcdef";
const char* kPictureName = "0123456789abcdef-0123456789abcdef";

// The links below `dir`, and where each leads.
std::map<fs::path, fs::path> links_in(const fs::path& dir) {
  std::map<fs::path, fs::path> links;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_symlink()) links[entry.path()] = fs::read_symlink(entry.path());
  return links;
}

TEST(PreviewCache, NeverFollowsALinkNorTouchesAnythingOutside) {
  struct Case {
    const char* name;
    // Puts links in the cache, given the cache folder, the outside one, and the folder of the
    // file's pictures; what is replaced by a link is copied outside first, so that the cache
    // would find its own names there.
    std::function<void(const fs::path&, const fs::path&, const fs::path&)> place;
    bool still_kept;  // the file's first picture is still to be found
  };
  const auto link_instead = [](const fs::path& folder, const fs::path& outside) {
    fs::copy(folder, outside, fs::copy_options::recursive);
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
  };
  const Case cases[] = {
      {"the cache folder is a link",
       [&](const fs::path& previews, const fs::path& outside, const fs::path&) {
         link_instead(previews, outside);
       },
       false},
      {"the file's folder is a link to a folder of pictures",
       [&](const fs::path&, const fs::path& outside, const fs::path& folder) {
         link_instead(folder, outside);
         fs::remove(outside / "source");
       },
       false},
      {"the file's folder is a link to a folder with a source file",
       [&](const fs::path&, const fs::path& outside, const fs::path& folder) {
         link_instead(folder, outside);
       },
       false},
      {"stray links and FIFOs",
       [](const fs::path& previews, const fs::path& outside, const fs::path& folder) {
         fs::create_directory_symlink(outside, previews / "stray");
         fs::create_directory_symlink(outside, previews / kFolderName);
         fs::create_symlink(outside / "kept.txt", folder / kPictureName);
         ASSERT_EQ(::mkfifo((previews / "fifo").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((folder / "1123456789abcdef-0123456789abcdef").c_str(), 0600), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto previews = dir / "previews", outside = dir / "outside";
    write_file(dir / "photo.png", "a picture");
    fs::create_directory(outside);
    write_file(outside / "kept.txt", "not the cache's");
    write_file(outside / kPictureName, "\xff\xd8\xff named like a picture \xff\xd9");
    fs::create_directory(outside / kFolderName);
    write_file(outside / kFolderName / "source", (dir / "photo.png").native());

    fs::path entry, other;
    {
      PreviewCache cache(previews, 64 * 1024);
      entry = keep(cache, dir / "photo.png", jpeg(100));
      other = keep(cache, dir / "photo.png", jpeg(100), 48);
      ASSERT_TRUE(cache.find(entry));
    }
    c.place(previews, outside, entry.parent_path());
    // Older than anything, so that a trim would take them first.
    const auto old = fs::file_time_type::clock::now() - 24h;
    for (const auto& file : fs::recursive_directory_iterator(outside))
      fs::last_write_time(file.path(), old);
    const auto before = snapshot(outside);
    const auto links = links_in(dir.path());

    // A cache that comes upon them, finding, storing past its size and trimming.
    PreviewCache cache(previews, 64 * 1024);
    EXPECT_EQ(bool(cache.find(entry)), c.still_kept);
    write_file(dir / "photo.png", "another version");
    for (int width = 1; width <= 40; ++width) keep(cache, dir / "photo.png", jpeg(4000), width);
    cache.trim();
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(links_in(dir.path()), links);
    EXPECT_FALSE(cache.find(entry) || cache.find(other));
  }
}

TEST(PreviewCache, ALinkAboveItsFolderIsFollowed) {
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache");
  write_file(dir / "photo.png", "a picture");
  PreviewCache cache(dir / "cache/previews");
  const auto entry = keep(cache, dir / "photo.png", jpeg(100));
  EXPECT_TRUE(cache.find(entry));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere/previews"));
  EXPECT_GT(cache.trim(), 0u);
  EXPECT_TRUE(cache.find(entry));
}

// A cache folder that another user owns or may write in: whoever can put links and files there
// could make the cache serve or remove them.
struct NotOwn {
  const char* name;
  bool needs_root;
  std::function<void(const fs::path&)> make;
};

void PrintTo(const NotOwn& folder, std::ostream* out) {
  *out << folder.name;
}

class PreviewCacheFolder : public ::testing::TestWithParam<NotOwn> {};

TEST_P(PreviewCacheFolder, IsNotUsed) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  write_file(dir / "photo.png", "a picture");
  const auto previews = dir / "previews";
  ASSERT_TRUE(fs::create_directory(previews));
  // What a trim would remove in a folder it uses: a picture of an older layout.
  write_file(previews / kFolderName, "\xff\xd8\xff older \xff\xd9");
  GetParam().make(previews);
  const auto before = snapshot(previews);

  PreviewCache cache(previews);
  const auto entry = keep(cache, dir / "photo.png", jpeg(100));
  EXPECT_FALSE(cache.find(entry));
  EXPECT_EQ(cache.trim(), 0u);
  EXPECT_EQ(snapshot(previews), before);
}

INSTANTIATE_TEST_SUITE_P(
    PreviewCache, PreviewCacheFolder,
    ::testing::Values(NotOwn{"WritableByOthers", false,
                             [](const fs::path& folder) {
                               fs::permissions(folder, fs::perms::all);
                             }},
                      NotOwn{"WritableByAnotherGroup", true,
                             [](const fs::path& folder) {
                               ASSERT_EQ(::chown(folder.c_str(), -1, 54321), 0);
                               fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
                             }},
                      NotOwn{"AnotherUsers", true,
                             [](const fs::path& folder) {
                               ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
                               fs::permissions(folder, fs::perms::owner_all);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// More than one small file's folder, "source" and picture take, with the cache folder's growth.
constexpr std::uint64_t kOneStore = 64 * 1024;

// `count` small files, each its own, under `dir`.
std::vector<fs::path> small_files(const fs::path& dir, int count) {
  std::vector<fs::path> files;
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    files.push_back(dir / (std::to_string(i) + ".png"));
    write_file(files.back(), std::to_string(i));
  }
  return files;
}

TEST(PreviewCache, FifteenThousandSmallFilesStayWithinItsSizeOnDisk) {
  TempDir dir;
  const auto files = small_files(dir / "files", 15'000);
  PreviewCache cache(dir / "previews");
  fs::path last;
  for (const auto& file : files) last = keep(cache, file, jpeg(3000));
  // It trims once a store has passed its size: allowed that store, and its folder's growth.
  const auto used = on_disk(dir / "previews");
  EXPECT_LE(used, PreviewCache::kDefaultBytes + kOneStore);
  // Kept most of what it may, and the newest.
  EXPECT_GE(used, PreviewCache::kDefaultBytes / 2);
  EXPECT_TRUE(cache.find(last));
  // Counts what du counts.
  const auto counted = cache.trim();
  EXPECT_EQ(counted, on_disk(dir / "previews"));
}

TEST(PreviewCache, TwoCachesOnOneFolderStayWithinItsSizeOnDisk) {
  TempDir dir;
  const auto files = small_files(dir / "files", 15'000);
  PreviewCache first(dir / "previews"), second(dir / "previews");
  // Each starts as a process does, by counting what is there.
  first.trim();
  second.trim();
  for (size_t i = 0; i < files.size(); ++i) keep(i % 2 ? second : first, files[i], jpeg(3000));
  // A sixteenth of its size, stored by the other since one last counted, may pass it.
  EXPECT_LE(on_disk(dir / "previews"), PreviewCache::kDefaultBytes / 32 * 35);
  EXPECT_GE(on_disk(dir / "previews"), PreviewCache::kDefaultBytes / 2);
}

TEST(PreviewCache, KeepsTheMostRecentlyUsedAndForgetsFilesThatAreGone) {
  TempDir dir;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) write_file(dir / name, name);
  const auto picture = jpeg(10'000);
  // What the folder takes itself, and one file's folder with one picture, and another picture.
  std::uint64_t folder = 0, first = 0, second = 0;
  {
    PreviewCache probe(dir / "probe");
    keep(probe, dir / "a.png", picture);
    folder = probe.trim() - on_disk(dir / "probe" / fs::directory_iterator(dir / "probe")->path());
    first = on_disk(dir / "probe") - folder;
    keep(probe, dir / "a.png", picture, 20);
    second = on_disk(dir / "probe") - folder - first;
    fs::remove_all(dir / "probe");
  }
  // Four files' pictures fit; a fifth picture passes the size, and the least recently used go
  // until three quarters are left: the second and third, as the first was used again since.
  PreviewCache cache(dir / "previews", folder + 4 * first + second / 2);
  const auto a = keep(cache, dir / "a.png", picture);
  const auto b = keep(cache, dir / "b.png", picture);
  std::this_thread::sleep_for(20ms);
  const auto c = keep(cache, dir / "c.png", picture);
  std::this_thread::sleep_for(20ms);
  const auto d = keep(cache, dir / "d.png", picture);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(cache.find(a));
  std::this_thread::sleep_for(20ms);
  const auto e = keep(cache, dir / "d.png", picture, 20);
  EXPECT_FALSE(cache.find(b) || cache.find(c));
  EXPECT_FALSE(fs::exists(b.parent_path()) || fs::exists(c.parent_path()));
  EXPECT_TRUE(cache.find(a) && cache.find(d) && cache.find(e));
  EXPECT_EQ(on_disk(dir / "previews"), folder + 2 * first + second);

  // A trim forgets the pictures of files that are gone or changed, and those of an older layout;
  // what it does not make is left.
  fs::remove(dir / "a.png");
  const auto f = keep(cache, dir / "b.png", picture);
  write_file(dir / "d.png", "changed");
  write_file(dir / "previews" / kFolderName, "\xff\xd8\xff an older layout's \xff\xd9");
  write_file(dir / "previews/stray", "not the cache's");
  const auto left = cache.trim();
  EXPECT_EQ(left, on_disk(dir / "previews") - on_disk(dir / "previews/stray"));
  EXPECT_TRUE(cache.find(f));
  EXPECT_FALSE(cache.find(a) || cache.find(d) || cache.find(e));
  EXPECT_FALSE(fs::exists(dir / "previews" / kFolderName));
  EXPECT_TRUE(fs::exists(dir / "previews/stray"));
}

}  // namespace
}  // namespace trevane::testing
