// Previews from the local file server, over real HTTP, of real clips and stills made with FFmpeg
// and decoded by the server's own decoders (watched, where a test needs to see them at work).
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_server/local_file_server.hpp"
#include "media_fixtures.hpp"
#include "platform/protect.hpp"
#include "served_files.hpp"
#include "test_support.hpp"

namespace trevane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using file_server::LocalFileServer;

using Colour = std::array<int, 3>;

// An answered picture: its size and the mean colour of its top and bottom quarters.
struct Picture {
  int width = 0, height = 0;
  Colour top{}, bottom{};
};

std::optional<Picture> decode(const std::string& bytes) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                               nullptr))
    return std::nullopt;
  if (!gdk_pixbuf_loader_close(loader, nullptr)) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  Picture picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto mean = [&](int first_row, int rows) {
    Colour sum{};
    for (int y = first_row; y < first_row + rows; ++y)
      for (int x = 0; x < picture.width; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += pixels[y * stride + x * channels + c];
    for (auto& c : sum) c /= rows * picture.width;
    return sum;
  };
  const int quarter = std::max(1, picture.height / 4);
  picture.top = mean(0, quarter);
  picture.bottom = mean(picture.height - quarter, quarter);
  return picture;
}

bool is_green(const Colour& c) {
  return c[1] > 100 && c[0] < 100 && c[2] < 100;
}

// A JPEG whose left half is red and right half blue, tagged to be shown turned a quarter
// clockwise (EXIF orientation 6), so upright its top is red and its bottom blue.
void make_turned_jpeg(const fs::path& path) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=100x100", "-f", "lavfi", "-i",
          "color=c=blue:s=100x100", "-filter_complex", "[0][1]hstack", "-frames:v", "1", "-q:v",
          "2", path.string()});
  // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112) SHORT 6.
  const std::string exif(
      "\xff\xe1\x00\x22"
      "Exif\0\0"
      "MM\x00\x2a\x00\x00\x00\x08"
      "\x00\x01"
      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
      "\x00\x00\x00\x00",
      36);
  const std::string jpeg = read_file(path);
  write_file(path, jpeg.substr(0, 2) + exif + jpeg.substr(2));
}

// A 1280×720 clip that is red for its first 0.05 s (two frames at 30 fps) and blue after.
void make_red_then_blue_clip(const fs::path& path) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=1280x720:r=30:d=0.05", "-f", "lavfi", "-i",
          "color=c=blue:s=1280x720:r=30:d=0.5", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
}

// A 128×36 clip, red on the left and blue on the right, tagged to be shown turned a quarter
// (as phones record): upright it is 36×128 with blue at the top, as FFmpeg shows it.
void make_sideways_clip(const fs::path& path) {
  const auto flat = path.parent_path() / "flat.mp4";
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=30:d=0.2", "-f", "lavfi", "-i",
          "color=c=blue:s=64x36:r=30:d=0.2", "-filter_complex", "[0][1]hstack", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", flat.string()});
  ffmpeg({"-i", flat.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", path.string()});
}

TEST(Previews, EachKindOfFileIsAnsweredAsTheUrlAsks) {
  TempDir dir;
  const auto folders = platform::app_folders((dir / "config").c_str(), (dir / "data").c_str(),
                                             nullptr, "com.holmquarry.trevane");
  auto state = make_state(Places{.folders = folders});
  ASSERT_TRUE(invoke(state, "save_credentials", {{"authToken", "sign-in token"}}).ok);
  const auto credentials = dir / "config/com.holmquarry.trevane/credentials.json";

  make_red_then_blue_clip(dir / "clip.mp4");
  make_sideways_clip(dir / "sideways.mp4");
  ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x1312:r=10:d=0.2", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", (dir / "narrow.mp4")});
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=300x900", "-frames:v", "1", (dir / "tall.png")});
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=8000x8000", "-frames:v", "1", (dir / "huge.png")});
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=640x480", "-frames:v", "1", (dir / "shot.WEBP")});
  make_turned_jpeg(dir / "turned.jpg");
  // Half of it see-through.
  ffmpeg({"-f", "lavfi", "-i", "color=c=green@0.0:s=64x32,format=rgba", "-f", "lavfi", "-i",
          "color=c=green:s=64x32,format=rgba", "-filter_complex", "[0][1]vstack", "-frames:v", "1",
          (dir / "clear.png")});
  write_file(dir / "notes.mp4", "not a video at all");
  write_file(dir / "notes.png", "not a picture either");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);

  const auto served = start_server(Places{.folders = folders});
  ASSERT_TRUE(served.server);
  httplib::Client client("127.0.0.1", served.port);
  client.set_read_timeout(60s);

  // What the top and bottom of the answered picture show; unchecked when empty.
  struct Look {
    bool (*top)(const Colour&) = nullptr;
    bool (*bottom)(const Colour&) = nullptr;
  };
  const Look red{is_red, is_red}, blue{is_blue, is_blue}, green{is_green, is_green},
      red_over_blue{is_red, is_blue}, blue_over_red{is_blue, is_red};
  struct Case {
    fs::path file;
    std::string query;
    int status;
    std::string type = "";
    int width = 0, height = 0;
    Look look = {};
  };
  for (const auto& c : std::initializer_list<Case>{
           // The first frame, then the one at 0.1 s, then past the end: the last.
           {dir / "clip.mp4", "preview=192x112", 200, "image/jpeg", 192, 108, red},
           {dir / "clip.mp4", "preview=192x112&at=0.1", 200, "image/jpeg", 192, 108, blue},
           {dir / "clip.mp4", "at=0.1&preview=192x112&other=1", 200, "image/jpeg", 192, 108, blue},
           {dir / "clip.mp4", "preview=192x112&at=30", 200, "image/jpeg", 192, 108, blue},
           {dir / "clip.mp4", "preview=192x112&at=1e300", 200, "image/jpeg", 192, 108, blue},
           {dir / "clip.mp4", "preview=4096x4096", 200, "image/jpeg", 1280, 720, red},  // as is
           {dir / "clip.mp4", "preview=1x1", 200, "image/jpeg", 1, 1, red},
           {dir / "sideways.mp4", "preview=64x64&at=0.1", 200, "image/jpeg", 18, 64, blue_over_red},
           {dir / "narrow.mp4", "preview=192x82", 200, "image/jpeg", 2, 82, blue},
           // Stills fit by their longer side; a transparent one stays PNG.
           {dir / "tall.png", "preview=192x112", 200, "image/jpeg", 37, 112, green},
           {dir / "huge.png", "preview=192x112", 200, "image/jpeg", 112, 112, green},
           {dir / "turned.jpg", "preview=400x400", 200, "image/jpeg", 100, 200, red_over_blue},
           {dir / "turned.jpg", "preview=50x50", 200, "image/jpeg", 25, 50, red_over_blue},
           {dir / "clear.png", "preview=32x32", 200, "image/png", 32, 32},
           {dir / "shot.WEBP", "preview=64x64", 200, "image/jpeg", 64, 48, green},
           // Not there, not allowed, not decodable.
           {dir / "gone.mp4", "preview=64x64", 404},
           {credentials, "preview=64x64", 403},
           {dir / "pipe.mp4", "preview=64x64", 403},
           {dir / "notes.mp4", "preview=64x64", 422},
           {dir / "notes.png", "preview=64x64", 422},
           // Malformed.
           {dir / "clip.mp4", "preview=0x10", 400},
           {dir / "clip.mp4", "preview=4097x10", 400},
           {dir / "clip.mp4", "preview=10", 400},
           {dir / "clip.mp4", "preview=10x", 400},
           {dir / "clip.mp4", "preview=x10", 400},
           {dir / "clip.mp4", "preview=-1x10", 400},
           {dir / "clip.mp4", "preview=10x10x10", 400},
           {dir / "clip.mp4", "preview=", 400},
           {dir / "clip.mp4", "preview=10x10&at=", 400},
           {dir / "clip.mp4", "preview=10x10&at=-1", 400},
           {dir / "clip.mp4", "preview=10x10&at=abc", 400},
           {dir / "clip.mp4", "preview=10x10&at=inf", 400},
           {dir / "clip.mp4", "preview=10x10&at=nan", 400},
           {dir / "clip.mp4", "preview=10x10&at=1s", 400},
           {dir / "gone.mp4", "preview=0x0", 400},
       }) {
    SCOPED_TRACE(c.file.filename().string() + "?" + c.query);
    auto res = client.Get(served.target(c.file, c.query));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(res->body.empty());
      continue;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    const auto picture = decode(res->body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    if (c.look.top) {
      EXPECT_TRUE(c.look.top(picture->top));
      EXPECT_TRUE(c.look.bottom(picture->bottom));
    }
  }

  // Without `preview` the file itself, as ever.
  auto whole = client.Get(served.target(dir / "clip.mp4", "at=0.1"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, read_file(dir / "clip.mp4"));
}

// The pictures a preview cache holds, wherever it keeps them.
std::vector<fs::path> pictures_in(const fs::path& cache) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(cache, ec))
    if (entry.is_regular_file() && entry.path().filename() != "source")
      files.push_back(entry.path());
  return files;
}

// Puts `from`'s bytes in `to` in place, keeping `to`'s modification time: as a copy that keeps
// times, or an archive unpacked over it, leaves it.
void replace_keeping_times(const fs::path& from, const fs::path& to) {
  struct stat before {};
  ASSERT_EQ(::stat(to.c_str(), &before), 0);
  write_file(to, read_file(from));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

TEST(Previews, TheCacheAnswersForTheFileAsItIsNow) {
  TempDir dir;
  Places places;
  places.folders.cache = dir / "cache";
  const auto previews = dir / "cache/previews";
  make_still(dir / "photo.png", "red");
  const auto served = start_server(places);
  ASSERT_TRUE(served.server);
  httplib::Client client("127.0.0.1", served.port);
  const auto target = served.target(dir / "photo.png", "preview=48x32");

  auto first = client.Get(target);
  ASSERT_TRUE(first && first->status == 200);
  EXPECT_TRUE(is_red(decode(first->body)->top));
  const auto cached = pictures_in(previews);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(read_file(cached[0]), first->body);
  EXPECT_EQ(fs::status(cached[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // What the cache holds is what is served: no decode happens.
  make_still(dir / "marker.jpg", "green");
  write_file(cached[0], read_file(dir / "marker.jpg"));
  auto second = client.Get(target);
  ASSERT_TRUE(second && second->status == 200);
  EXPECT_EQ(second->body, read_file(dir / "marker.jpg"));
  EXPECT_EQ(second->get_header_value("Content-Type"), "image/jpeg");

  // Another picture under the same name (another size and time) is decoded anew, and the old
  // one's preview is dropped.
  ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=90x60", "-frames:v", "1", (dir / "photo.png")});
  auto third = client.Get(target);
  ASSERT_TRUE(third && third->status == 200);
  EXPECT_TRUE(is_blue(decode(third->body)->top));
  EXPECT_EQ(pictures_in(previews).size(), 1u);

  // So is one of the same size put in place with the old times.
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=48x32", "-frames:v", "1", (dir / "red.bmp")});
  ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=48x32", "-frames:v", "1", (dir / "blue.bmp")});
  fs::copy_file(dir / "red.bmp", dir / "photo.bmp");
  const auto bmp = served.target(dir / "photo.bmp", "preview=48x32");
  auto red = client.Get(bmp);
  ASSERT_TRUE(red && red->status == 200);
  EXPECT_TRUE(is_red(decode(red->body)->top));
  replace_keeping_times(dir / "blue.bmp", dir / "photo.bmp");
  auto blue = client.Get(bmp);
  ASSERT_TRUE(blue && blue->status == 200);
  EXPECT_TRUE(is_blue(decode(blue->body)->top));

  // Requests for the same frame share one picture.
  make_colour_clip(dir / "clip.mp4", {"red"}, 1);
  const auto before = pictures_in(previews).size();
  for (const char* at : {"at=0", "at=-0", "at=0.000", "at=1e9", "at=1e300"}) {
    auto res = client.Get(served.target(dir / "clip.mp4", std::string("preview=32x32&") + at));
    ASSERT_TRUE(res && res->status == 200) << at;
  }
  EXPECT_EQ(pictures_in(previews).size(), before + 2);
}

// Makes previews as the server does, noting when each decode starts and ends (by the width it
// asks for), and lingering a while first.
struct WatchedDecodes {
  std::mutex mutex;
  std::vector<std::string> log;

  file_server::PreviewLimits limits() {
    return {.make = [this](int fd, std::string_view path,
                           const file_server::PreviewRequest& request,
                           std::chrono::steady_clock::time_point deadline) {
      note("start " + std::to_string(request.width));
      std::this_thread::sleep_for(1s);
      auto preview = file_server::make_preview(fd, path, request, deadline);
      note("end " + std::to_string(request.width));
      return preview;
    }};
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return log;
  }
};

TEST(Previews, TwoDecodesAtOnceAndAnAbandonedRequestIsNeverDecoded) {
  TempDir dir;
  make_colour_clip(dir / "clip.mp4", {"red"}, 10);
  WatchedDecodes decodes;
  const auto served = start_server({}, decodes.limits());
  ASSERT_TRUE(served.server);
  // Each request its own size, so that none is another's cache entry and the log tells them
  // apart.
  auto get = [&](int width) {
    httplib::Client client("127.0.0.1", served.port);
    client.set_read_timeout(30s);
    auto res =
        client.Get(served.target(dir / "clip.mp4", "preview=" + std::to_string(width) + "x64"));
    return res ? res->status : 0;
  };
  auto first = std::async(std::launch::async, get, 41);
  auto second = std::async(std::launch::async, get, 42);
  // Both decoding (each lingers a second before it ends).
  auto starts = [&decodes] {
    const auto lines = decodes.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("start "); });
  };
  for (int i = 0; i < 100 && starts() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(starts(), 2);
  {  // Waits behind the two, and leaves.
    httplib::Client client("127.0.0.1", served.port);
    client.set_read_timeout(300ms);
    EXPECT_FALSE(client.Get(served.target(dir / "clip.mp4", "preview=43x64")));
  }
  auto fourth = std::async(std::launch::async, get, 44);
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  EXPECT_EQ(fourth.get(), 200);

  int running = 0, most = 0;
  std::vector<std::string> started;
  for (const auto& line : decodes.lines()) {
    if (line.starts_with("start ")) {
      most = std::max(most, ++running);
      started.push_back(line.substr(6));
    } else {
      --running;
    }
  }
  EXPECT_EQ(most, 2);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"41", "42", "44"}));
}

TEST(Previews, ADecodePastTheTimeLimitIsGivenUpAndNothingIsCached) {
  TempDir dir;
  Places places;
  places.folders.cache = dir / "cache";
  make_colour_clip(dir / "clip.mp4", {"red"}, 10);
  // A video, a still that FFmpeg decodes, and one read a row at a time.
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=640x480", "-frames:v", "1", (dir / "shot.webp")});
  ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=640x480", "-frames:v", "1", (dir / "shot.png")});
  for (const auto* file : {"clip.mp4", "shot.webp", "shot.png"}) {
    SCOPED_TRACE(file);
    for (const auto& [limit, status] : {std::pair{0ms, 422}, std::pair{30000ms, 200}}) {
      const auto served = start_server(places, {.decode_time = limit});
      ASSERT_TRUE(served.server);
      httplib::Client client("127.0.0.1", served.port);
      client.set_read_timeout(30s);
      auto res = client.Get(served.target(dir / file, "preview=64x64&at=30"));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, status);
      EXPECT_EQ(pictures_in(dir / "cache/previews").size(), status == 200 ? 1u : 0u);
    }
    fs::remove_all(dir / "cache");
  }
}

// --- files built to probe the decoders ------------------------------------------------------

std::string big_endian32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string png_chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()));
  return big_endian32(std::uint32_t(data.size())) + typed + big_endian32(std::uint32_t(crc));
}

// `rows` rows of `row_bytes` zero bytes, each after its filter byte, deflated.
std::string zero_rows(std::uint32_t rows, std::uint32_t row_bytes) {
  z_stream stream{};
  deflateInit(&stream, 9);
  const std::string row(row_bytes + 1, '\0');
  std::string out;
  std::array<char, 64 * 1024> buffer;
  for (std::uint32_t y = 0; y <= rows; ++y) {
    const bool last = y == rows;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = last ? 0 : uInt(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = uInt(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// A PNG whose header says `width`×`height` (1-bit grey), then `chunks`.
std::string png(std::uint32_t width, std::uint32_t height, const std::string& chunks) {
  const std::string header =
      big_endian32(width) + big_endian32(height) + std::string("\1\0\0\0\0", 5);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + chunks + png_chunk("IEND", "");
}

// A BMP header that says `width`×`height` at 24 bits, and no pixels.
std::string bmp_header(std::uint32_t width, std::uint32_t height) {
  auto little = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  return "BM" + little(54) + little(0) + little(54) + little(40) + little(width) + little(height) +
         std::string("\1\0\x18\0", 4) + little(0) + little(0) + little(2835) + little(2835) +
         little(0) + little(0);
}

// A baseline JPEG's start, up to a frame header that says `width`×`height`.
std::string jpeg_header(std::uint16_t width, std::uint16_t height) {
  return std::string("\xff\xd8\xff\xe0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
         std::string("\xff\xc0\x00\x0b\x08", 5) + char(height >> 8) + char(height) +
         char(width >> 8) + char(width) + std::string("\x01\x01\x11\x00", 4) +
         std::string(64, '\0');
}

// A little-endian TIFF whose one strip of grey is said to be `width`×`height`, and is empty.
std::string tiff_header(std::uint32_t width, std::uint32_t height) {
  auto little = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
    return out;
  };
  std::string ifd = little(8, 2);
  for (const auto& [tag, type, value] :
       std::initializer_list<std::array<std::uint32_t, 3>>{{256, 4, width},
                                                           {257, 4, height},
                                                           {258, 3, 8},
                                                           {259, 3, 1},
                                                           {262, 3, 1},
                                                           {273, 4, 0},
                                                           {278, 4, height},
                                                           {279, 4, 0}})
    ifd += little(tag, 2) + little(type, 2) + little(1, 4) + little(value, 4);
  return "II*" + std::string(1, '\0') + little(8, 4) + ifd + little(0, 4);
}

// The peak of this process's resident memory since the last reset, in MiB.
long peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Files that name other files, addresses or ports, pictures whose headers claim sizes no preview
// needs, and formats the app does not show, each asked for through the real server: each is
// answered (refused where it is not a picture the app shows) without reaching anything but the
// file, and without a burst of memory.
TEST(Previews, FilesBuiltToProbeTheDecodersReachNothingAndAreAnsweredSoon) {
  TempDir dir;
  // Whatever a file names on the network leads here.
  httplib::Server peer;
  std::atomic<int> reached = 0;
  peer.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("#EXTM3U\n", "application/vnd.apple.mpegurl");
    return httplib::Server::HandlerResponse::Handled;
  });
  const int port = peer.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { peer.listen_after_bind(); });
  const std::string address = "http://127.0.0.1:" + std::to_string(port);

  make_colour_clip(dir / "other.mp4", {"red"}, 10);
  const std::string clip = read_file(dir / "other.mp4");
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=5000x5000", "-frames:v", "1", "-c:v", "libwebp",
          "-lossless", "1", (dir / "lossless.webp").string()});
  const std::string lossless = read_file(dir / "lossless.webp");
  std::string frames;
  for (int i = 0; i < 2000; ++i)
    frames += png_chunk("fdAT", big_endian32(std::uint32_t(i)) + zero_rows(1, 250));
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  std::vector<std::pair<std::string, int>> cases;
  for (const auto& c : std::initializer_list<Case>{
           {"claims.png", png(100000, 100000, png_chunk("IDAT", zero_rows(1, 12500))), 422},
           {"wide.png", png(30000, 30000, png_chunk("IDAT", zero_rows(30000, 3750))), 422},
           {"frames.png",
            png(2000, 2000,
                png_chunk("acTL", big_endian32(2000) + big_endian32(0)) +
                    png_chunk("IDAT", zero_rows(2000, 250)) + frames),
            200},  // its first picture
           {"claims.bmp", bmp_header(60000, 60000), 422},
           {"overflows.png", png(0xffffffff, 0xffffffff, ""), 422},
           {"long-header.bmp", "BM" + bmp_header(1, 1).substr(2, 12) + "\xff\xff\xff\x7f", 422},
           {"claims.jpg", jpeg_header(65000, 65000), 422},
           {"claims.tiff", tiff_header(100000, 100000), 422},
           // Within the bound, but held whole as it decodes: 100 MB.
           {"lossless.webp", lossless, 422},
           {"drawing.png",
            "<svg xmlns='http://www.w3.org/2000/svg' width='30000' height='30000'><filter "
            "id='f'><feGaussianBlur stdDeviation='900'/></filter><rect width='30000' "
            "height='30000' filter='url(#f)'/></svg>",
            422},
           {"playlist.mov",
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + address + "/variant.m3u8\n", 422},
           {"manifest.mp4",
            "<?xml version='1.0'?><MPD xmlns='urn:mpeg:dash:schema:mpd:2011' type='static' "
            "mediaPresentationDuration='PT1S'><Period><AdaptationSet><Representation id='1' "
            "bandwidth='1' mimeType='video/mp4'><BaseURL>" +
                address + "/video.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>",
            422},
           {"session.mp4",
            "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
                std::to_string(port + 1) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n",
            422},
           {"list.mp4", "ffconcat version 1.0\nfile '" + (dir / "other.mp4").string() + "'\n", 422},
           {"cut.mp4", clip.substr(0, clip.size() / 2), 422},
       }) {
    write_file(dir / c.name, c.bytes);
    cases.push_back({c.name, c.status});
  }

  const auto served = start_server();
  ASSERT_TRUE(served.server);
  httplib::Client client("127.0.0.1", served.port);
  client.set_read_timeout(60s);
  ASSERT_EQ(client.Get(served.target(dir / "other.mp4", "preview=64x64"))->status, 200);
  for (const auto& [name, status] : cases) {
    SCOPED_TRACE(name);
    reset_peak();
    const long before = peak_mib();
    auto res = client.Get(served.target(dir / name, "preview=192x112"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // Generous for the sanitizers' own use; what was seen before was gigabytes.
    EXPECT_LT(peak_mib() - before, 256);
  }
  EXPECT_EQ(reached, 0);
  peer.stop();
  serving.join();
}

// --- PNGs in each layout -----------------------------------------------------------------------

// A picture of two inks: the bottom half ink 1; the top left quarter ink 0; the top right a
// checkerboard of both, which only an average over areas shows as their mix.
int ink_at(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (y >= height / 2) return 1;
  if (x < width / 2) return 0;
  return int((x + y) % 2);
}

struct PngLayout {
  int colour;  // PNG_COLOR_TYPE_*
  int depth;
  bool interlaced;
  std::array<std::array<int, 4>, 2> inks;  // RGBA (grey in R) at the PNG's depth
};

// Writes `layout`'s picture of ink_at() with libpng, row by row.
bool write_png(const fs::path& path, std::uint32_t width, std::uint32_t height,
               const PngLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool palette = layout.colour == PNG_COLOR_TYPE_PALETTE;
  std::vector<png_byte> row;
  volatile bool written = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, layout.depth, layout.colour,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
      png_color colours[2];
      png_byte alphas[2];
      for (int i = 0; i < 2; ++i) {
        const auto& ink = layout.inks[size_t(i)];
        colours[i] = {png_byte(ink[0]), png_byte(ink[1]), png_byte(ink[2])};
        alphas[i] = png_byte(ink[3]);
      }
      png_set_PLTE(png, info, colours, 2);
      if (alphas[0] != 255 || alphas[1] != 255) png_set_tRNS(png, info, alphas, 2, nullptr);
    }
    png_write_info(png, info);
    if (layout.depth == 16) png_set_swap(png);  // samples given in this machine's order
    const int samples = palette ? 1 : png_get_channels(png, info);
    const int passes = png_set_interlace_handling(png);
    row.assign(png_get_rowbytes(png, info), 0);
    for (int pass = 0; pass < passes; ++pass)
      for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < width; ++x) {
          const int ink = ink_at(x, y, width, height);
          if (palette) {  // 1 bit a pixel, leftmost first
            if (ink) row[x / 8] |= png_byte(0x80 >> (x % 8));
            continue;
          }
          // Grey and alpha take the first and last of the ink's values.
          for (int c = 0; c < samples; ++c) {
            const int value = layout.inks[size_t(ink)][size_t(
                c == samples - 1 && (layout.colour & PNG_COLOR_MASK_ALPHA) ? 3 : c)];
            if (layout.depth == 16) {
              reinterpret_cast<std::uint16_t*>(row.data())[x * samples + c] = std::uint16_t(value);
            } else {
              row[x * samples + c] = png_byte(value);
            }
          }
        }
        png_write_row(png, row.data());
      }
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

// Writes ink_at()'s picture of two 8-bit RGBA inks as a BMP: 1 bit a pixel with a palette of
// both (alpha dropped), or 32 bits with masks for each channel, alpha among them.
bool write_bmp(const fs::path& path, std::uint32_t width, std::uint32_t height,
               const std::array<std::array<int, 4>, 2>& inks, int bits, bool top_down) {
  auto little = [](std::uint32_t v, int bytes = 4) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
    return out;
  };
  const bool palette = bits == 1;
  const std::uint32_t info = palette ? 40 : 108, offset = 14 + info + (palette ? 8 : 0);
  const std::uint32_t row_bytes = (width * std::uint32_t(bits) + 31) / 32 * 4;
  std::string head = "BM" + little(offset + row_bytes * height) + little(0) + little(offset) +
                     little(info) + little(width) +
                     little(top_down ? std::uint32_t(-std::int32_t(height)) : height) +
                     little(1, 2) + little(std::uint32_t(bits), 2) + little(palette ? 0 : 3) +
                     little(row_bytes * height) + little(2835) + little(2835) +
                     little(palette ? 2 : 0) + little(0);
  if (palette) {
    for (const auto& ink : inks) head += {char(ink[2]), char(ink[1]), char(ink[0]), '\0'};
  } else {
    // Masks as read from a little-endian word: R, G, B, A; then sRGB, and no end points or gamma.
    head += little(0x00ff0000) + little(0x0000ff00) + little(0x000000ff) + little(0xff000000) +
            "BGRs" + std::string(48, '\0');
  }
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string row(row_bytes, '\0');
  for (std::uint32_t stored = 0; stored < height; ++stored) {
    const std::uint32_t y = top_down ? stored : height - 1 - stored;
    std::fill(row.begin(), row.end(), '\0');
    for (std::uint32_t x = 0; x < width; ++x) {
      const int ink = ink_at(x, y, width, height);
      const auto& rgba = inks[size_t(ink)];
      if (palette)
        row[x / 8] = char(row[x / 8] | (ink << (7 - x % 8)));
      else
        row.replace(x * 4, 4, {char(rgba[2]), char(rgba[1]), char(rgba[0]), char(rgba[3])});
    }
    out << row;
  }
  return bool(out.flush());
}

// Writes ink_at()'s picture of two 8-bit RGBA inks as an RGBA TIFF in tiles of 64×64 (which
// FFmpeg does not write), deflated.
bool write_tiled_tiff(const fs::path& path, std::uint32_t width, std::uint32_t height,
                      const std::array<std::array<int, 4>, 2>& inks) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  constexpr std::uint32_t kTile = 64;
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
  std::vector<std::uint8_t> tile(kTile * kTile * 4);
  bool written = true;
  for (std::uint32_t top = 0; top < height; top += kTile)
    for (std::uint32_t left = 0; left < width; left += kTile) {
      std::fill(tile.begin(), tile.end(), 0);
      for (std::uint32_t y = top; y < std::min(top + kTile, height); ++y)
        for (std::uint32_t x = left; x < std::min(left + kTile, width); ++x)
          for (int c = 0; c < 4; ++c)
            tile[((y - top) * kTile + (x - left)) * 4 + std::uint32_t(c)] =
                std::uint8_t(inks[size_t(ink_at(x, y, width, height))][size_t(c)]);
      written = written && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
    }
  TIFFClose(tiff);
  return written;
}

using Rgba = std::array<int, 4>;

// The answered picture's pixels, RGBA.
struct Pixels {
  int width = 0, height = 0;
  std::vector<Rgba> rgba;
  Rgba at(int x, int y) const { return rgba[size_t(y) * size_t(width) + size_t(x)]; }
};

std::optional<Pixels> decode_pixels(const std::string& bytes) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                               nullptr) ||
      !gdk_pixbuf_loader_close(loader, nullptr))
    return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  Pixels pixels{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) {
      const guint8* p = data + y * stride + x * channels;
      pixels.rgba.push_back({p[0], p[1], p[2], channels == 4 ? p[3] : 255});
    }
  return pixels;
}

// Within what JPEG's compression leaves of a colour; colour unchecked where fully clear.
bool near(const Rgba& seen, const Rgba& meant) {
  for (int c = 0; c < 4; ++c)
    if ((c < 3 && meant[3] == 0) || std::abs(seen[size_t(c)] - meant[size_t(c)]) <= 24)
      continue;
    else
      return false;
  return true;
}

// How a case's file is made from its PNG: as is, converted by FFmpeg with these output options,
// or written as a BMP.
struct Made {
  std::vector<std::string> ffmpeg = {};
  int bmp_bits = 0;  // 1 or 32
  bool top_down = false;
  bool tiled_tiff = false;
};

// Stills of every PNG layout, and of WebP, TIFF and BMP layouts made from the same pictures, the
// largest within the bound among them, are read a row at a time (or scaled while they decode) and
// averaged over areas: a fine checkerboard shows as the mix of its inks, colour weighted by alpha,
// and transparency is kept.
TEST(Previews, StillsOfEachLayoutAreAveragedOverAreas) {
  TempDir dir;
  constexpr Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, purple{128, 0, 128, 255},
      black{0, 0, 0, 255}, half_black{0, 0, 0, 128}, half_blue{0, 0, 255, 128}, clear{0, 0, 0, 0};
  // Inks at other depths, and clear ones whose colour must not show.
  constexpr int full = 0xffff;
  constexpr Rgba deep_red{full, 0, 0, full}, deep_blue{0, 0, full, full},
      clear_white{255, 255, 255, 0}, clear_red{255, 0, 0, 0}, white{255, 255, 255, 255},
      grey{128, 128, 128, 255};
  constexpr PngLayout red_blue{PNG_COLOR_TYPE_RGB, 8, false, {red, blue}},
      deep{PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {deep_red, deep_blue}},
      clear_over_black{PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {clear_white, black}},
      clear_over_blue{PNG_COLOR_TYPE_PALETTE, 1, false, {clear_red, blue}},
      black_white{PNG_COLOR_TYPE_GRAY, 8, false, {black, white}};
  struct Case {
    std::string name;
    std::uint32_t width, height;
    PngLayout layout;
    std::string type;
    int preview_width, preview_height;
    Rgba top_left, top_right, bottom;
    Made made = {};
  };
  const std::vector<std::string> webp{"-c:v", "libwebp"}, tiff{"-c:v", "tiff"};
  auto with = [](std::vector<std::string> options, std::initializer_list<std::string> more) {
    options.insert(options.end(), more);
    return Made{options};
  };
  std::vector<Case> cases;
  for (const auto& c : std::initializer_list<Case>{
           {"big.png",
            8000,
            8000,
            {PNG_COLOR_TYPE_PALETTE, 1, false, {red, blue}},
            "image/jpeg",
            112,
            112,
            red,
            purple,
            blue},
           {"interlaced.png",
            2400,
            1400,
            {PNG_COLOR_TYPE_RGB, 8, true, {red, blue}},
            "image/jpeg",
            192,
            112,
            red,
            purple,
            blue},
           // Passes without columns or rows.
           {"interlaced-small.png",
            7,
            5,
            {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, {clear_white, black}},
            "image/png",
            7,
            5,
            clear,
            clear,
            black},
           {"deep.png",
            1200,
            700,
            {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {deep_red, deep_blue}},
            "image/jpeg",
            192,
            112,
            red,
            purple,
            blue},
           {"grey-alpha.png",
            1200,
            700,
            {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {clear_white, black}},
            "image/png",
            192,
            112,
            clear,
            half_black,
            black},
           {"palette-trns.png",
            1200,
            700,
            {PNG_COLOR_TYPE_PALETTE, 1, false, {clear_red, blue}},
            "image/png",
            192,
            112,
            clear,
            half_blue,
            blue},
           // WebP, scaled by libwebp as it decodes.
           {"lossy.webp", 1200, 700, red_blue, "image/jpeg", 192, 112, red, purple, blue,
            with(webp, {"-q:v", "90"})},
           {"lossy-alpha.webp", 1200, 700, clear_over_black, "image/png", 192, 112, clear,
            half_black, black, with(webp, {"-pix_fmt", "yuva420p"})},
           {"lossless-alpha.webp", 1200, 700, clear_over_blue, "image/png", 192, 112, clear,
            half_blue, blue, with(webp, {"-lossless", "1"})},
           {"big.webp",
            8000,
            8000,
            {PNG_COLOR_TYPE_PALETTE, 1, false, {red, blue}},
            "image/jpeg",
            112,
            112,
            red,
            purple,
            blue,
            with(webp, {"-q:v", "75"})},
           // TIFF in strips, of each kind of sample.
           {"deflate.tiff", 1200, 700, red_blue, "image/jpeg", 192, 112, red, purple, blue,
            with(tiff, {"-compression_algo", "deflate"})},
           {"deep.tiff", 1200, 700, deep, "image/jpeg", 192, 112, red, purple, blue,
            with(tiff, {"-pix_fmt", "rgba64le"})},
           {"grey.tiff", 1200, 700, black_white, "image/jpeg", 192, 112, black, grey, white,
            with(tiff, {"-pix_fmt", "gray"})},
           {"palette.tiff", 1200, 700, red_blue, "image/jpeg", 192, 112, red, purple, blue,
            with(tiff, {"-pix_fmt", "pal8"})},
           {"alpha.tiff", 1200, 700, clear_over_blue, "image/png", 192, 112, clear, half_blue, blue,
            with(tiff, {"-pix_fmt", "rgba", "-compression_algo", "lzw"})},
           {"tiled.tiff", 1000, 700, clear_over_blue, "image/png", 160, 112, clear, half_blue, blue,
            Made{.tiled_tiff = true}},
           // BMP, bottom up and top down, the largest at 1 bit a pixel.
           {"bottom-up.bmp", 1200, 700, red_blue, "image/jpeg", 192, 112, red, purple, blue,
            with({}, {"-pix_fmt", "bgr24"})},
           {"bgrx.bmp", 1200, 700, red_blue, "image/jpeg", 192, 112, red, purple, blue,
            with({}, {"-pix_fmt", "bgra"})},
           {"top-down.bmp",
            1200,
            700,
            {PNG_COLOR_TYPE_RGB, 8, false, {clear_red, blue}},
            "image/png",
            192,
            112,
            clear,
            half_blue,
            blue,
            Made{.bmp_bits = 32, .top_down = true}},
           {"big.bmp", 8000, 8000, red_blue, "image/jpeg", 112, 112, red, purple, blue,
            Made{.bmp_bits = 1}},
       }) {
    SCOPED_TRACE(c.name);
    if (c.made.tiled_tiff) {
      ASSERT_TRUE(write_tiled_tiff(dir / c.name, c.width, c.height, c.layout.inks));
    } else if (c.made.bmp_bits) {
      ASSERT_TRUE(write_bmp(dir / c.name, c.width, c.height, c.layout.inks, c.made.bmp_bits,
                            c.made.top_down));
    } else if (c.made.ffmpeg.empty()) {
      ASSERT_TRUE(write_png(dir / c.name, c.width, c.height, c.layout));
    } else {
      const auto png = dir / (c.name + ".png");
      ASSERT_TRUE(write_png(png, c.width, c.height, c.layout));
      std::vector<std::string> args{"-i", png.string()};
      args.insert(args.end(), c.made.ffmpeg.begin(), c.made.ffmpeg.end());
      args.push_back((dir / c.name).string());
      ffmpeg(args);
    }
    cases.push_back(c);
  }

  const auto served = start_server();
  ASSERT_TRUE(served.server);
  httplib::Client client("127.0.0.1", served.port);
  client.set_read_timeout(60s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_peak();
    const long before = peak_mib();
    auto res = client.Get(served.target(dir / c.name, "preview=192x112"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Far below the whole picture's pixels (256 MB for the largest), even with the sanitizers.
    EXPECT_LT(peak_mib() - before, 64);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    const auto pixels = decode_pixels(res->body);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->width, c.preview_width);
    ASSERT_EQ(pixels->height, c.preview_height);
    const int w = pixels->width, h = pixels->height;
    for (const auto& [seen, meant] : {std::pair{pixels->at(w / 4, h / 4), c.top_left},
                                      std::pair{pixels->at(3 * w / 4, h / 4), c.top_right},
                                      std::pair{pixels->at(w / 2, 3 * h / 4), c.bottom}})
      EXPECT_TRUE(near(seen, meant))
          << seen[0] << "," << seen[1] << "," << seen[2] << "," << seen[3];
  }
}

}  // namespace
}  // namespace trevane::testing
