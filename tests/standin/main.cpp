// trevane-standin: a local stand-in of the account service for the demo and the end-to-end
// tests. Test support only; not part of the product.
#include <httplib.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "jobs.hpp"
#include "options.hpp"
#include "service.hpp"
#include "store.hpp"

using namespace trevane::standin;

namespace {

int die(const std::string& message) {
  std::cerr << "trevane-standin: " << message << "\n";
  return 1;
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  auto options = parse_options(args);
  if (!options) {
    std::cerr << "trevane-standin: " << options.error() << "\n" << kUsage;
    return 2;
  }
  if (sodium_init() < 0) return die("libsodium could not start");

  // SIGINT and SIGTERM are taken by one thread with sigwait, so every other thread runs
  // undisturbed and the shutdown happens outside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ServiceConfig config;
  config.data_dir = options->data_dir;
  config.open_links = options->open_links;
  config.faults = options->faults;
  config.fault_delay = options->fault_delay;
  config.update = options->update;
  if (config.update) {
    auto signature = read_text(config.update->signature);
    if (!signature) return die("cannot read " + config.update->signature.string());
    if (!std::filesystem::is_regular_file(config.update->package))
      return die("cannot read " + config.update->package.string());
    config.update_signature = *signature;
  }

  std::error_code ec;
  for (auto dir : {config.data_dir, config.data_dir / "frames", config.data_dir / "videos"}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return die("cannot create " + dir.string() + ": " + ec.message());
  }
  auto store = Store::open(config.data_dir / "standin.sqlite3");
  if (!store) return die(store.error());
  auto interrupted = (*store)->fail_unfinished_jobs("Interrupted by a service restart",
                                                    std::int64_t(std::time(nullptr)));
  if (!interrupted) return die(interrupted.error());

  httplib::Server server;
  server.set_payload_max_length(64 * 1024 * 1024);
  // Each kept-alive connection holds a thread; the app, the page and a video element together
  // keep several open.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One stand-in per port. httplib's default SO_REUSEPORT lets a second one listen on a fixed
  // port beside the first, and the kernel then shares the connections out between them: each
  // sees part of the other's sign-ins and jobs. SO_REUSEADDR alone still allows a restart
  // while old connections linger.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return die("cannot listen on 127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return die("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  config.local_origin = "http://127.0.0.1:" + std::to_string(port);
  config.public_url = options->public_url.empty() ? config.local_origin : options->public_url;

  JobRunner jobs(**store, JobPaths{config.data_dir / "frames", config.data_dir / "videos"},
                 options->ffmpeg, 2);
  AccountService service(**store, jobs, config);
  service.install(server);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << req.method << " " << req.path << " " << res.status << "\n";
  });

  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });

  print_line("listening on " + config.local_origin);
  bool listened = server.listen_after_bind();
  jobs.shutdown();
  if (!listened) {
    // listen_after_bind only returns early on failure; let the stopper thread go.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return listened ? 0 : 1;
}
