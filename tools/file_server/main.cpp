// trevane-file-server PAGE-ORIGIN: runs the app's local file server for the current user's
// folders (XDG_* as the app reads them; FFmpeg where the app looks for it), with PAGE-ORIGIN
// allowed to read files from scripts.
// Prints the base URL on one line, then serves until standard input closes.
// Test support only; not part of the product.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "app/app_state.hpp"
#include "file_server/local_file_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: trevane-file-server PAGE-ORIGIN\n";
    return 2;
  }
  const auto settings = trevane::Settings::compiled_in();
  const auto places = trevane::Places::of_process(settings.app_identifier);
  auto server = trevane::file_server::LocalFileServer::start(argv[1], places);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << (*server)->base_url() << std::endl;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // The server's thread runs until the process ends; leave without waiting for it.
  std::fflush(nullptr);
  std::_Exit(0);
}
