// bench_update_install [MIB]: installs a signed update of MIB MiB (256 by default) served from
// loopback, and prints the time and the process's peak resident memory before and after.
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/updater.hpp"

namespace {

// ru_maxrss is a high-water mark that never falls while the process runs, and Linux gives it in
// KiB. The difference between two readings is how far the peak rose in between, not what is in use
// now.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The redirections are appended at the end, so pass a single command for them to cover it. With
// stdin at /dev/null, a tool that asks a question reads end of file instead of waiting.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  char pattern[] = "/tmp/trevane-update-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto package = dir / "trevane-1.0.3", installed = dir / "trevane";
  {
    // One 1 MiB block is written MIB times, so setup needs little memory whatever the package
    // size. Leaving the scope closes the stream, which flushes it before minisign and file_size
    // look at the file.
    std::ofstream out(package, std::ios::binary);
    const std::string block(1 << 20, 'p');
    for (size_t i = 0; i < mib; ++i) out << block;
    std::ofstream(installed) << "old build";
  }
  const std::string d = "'" + dir.string() + "'";
  if (!run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec") ||
      !run("minisign -S -W -s " + d + "/key.sec -m " + d +
           "/trevane-1.0.3 -t 'version:1.0.3 file:trevane-1.0.3'")) {
    std::fprintf(stderr, "minisign failed\n");
    return 1;
  }
  const std::string pub = read_text(dir / "key.pub");
  // The key is on the second line, after a comment line: 42 bytes in base64 take 42 / 3 * 4 = 56
  // characters, so the newline stays out.
  const std::string key_line = pub.substr(pub.find('\n') + 1, 56);

  // The package is read from disk as it is sent, so the server adds little memory.
  httplib::Server server;
  const auto size = std::filesystem::file_size(package);
  server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    auto file = std::make_shared<std::ifstream>(package, std::ios::binary);
    res.set_content_provider(size, "application/octet-stream",
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               // At most 64 KiB go out per call. The server calls again with a
                               // higher offset until size bytes are sent, at least 4,096 calls for
                               // 256 MiB.
                               std::string chunk(std::min<size_t>(length, 1 << 16), '\0');
                               file->seekg(std::streamoff(offset));
                               file->read(chunk.data(), std::streamsize(chunk.size()));
                               return sink.write(chunk.data(), size_t(file->gcount()));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });

  trevane::Settings settings = trevane::Settings::compiled_in();
  // Has to come before create and build_app_config, which both take these settings: the package is
  // signed with this key's secret half.
  settings.updater_pubkey = key_line;
  auto state = trevane::AppState::create(settings, trevane::Places{});
  auto config = trevane::shell::build_app_config(settings);
  if (!state || !config) return 1;
  trevane::shell::UpdateOffer offer{
      .version = "1.0.3",
      .current_version = config->version,
      .date = "",
      .body = "",
      .url = "http://127.0.0.1:" + std::to_string(port) + "/package",
      .signature = read_text(dir / "trevane-1.0.3.minisig"),
  };

  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto done = trevane::shell::download_and_install(**state, *config, offer, installed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu MiB package: %s in %.2f s; peak RSS %ld KiB before, %ld KiB after\n", mib,
              done ? "installed" : done.error().c_str(), seconds, before, peak_rss_kib());
  // Without stop, listen_after_bind would not return and join would wait forever.
  server.stop();
  listener.join();
  std::filesystem::remove_all(dir);
  return done ? 0 : 1;
}
