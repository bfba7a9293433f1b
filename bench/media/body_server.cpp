// bench_body_server SIZE: serves GET /body with SIZE bytes on 127.0.0.1 and prints the port.
// The body is produced as it is sent, so the server's own memory stays small.
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_body_server SIZE\n");
    return 2;
  }
  const size_t size = std::stoull(argv[1]);
  static const std::string block(1 << 20, 'v');
  httplib::Server server;
  server.Get("/body", [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "video/mp4", [](size_t, size_t length, httplib::DataSink& sink) {
      return sink.write(block.data(), std::min(length, block.size()));
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
}
