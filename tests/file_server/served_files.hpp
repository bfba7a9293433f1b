#pragma once
// A local file server started for a test: its port and the URL prefix that carries its token.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "file_server/local_file_server.hpp"

namespace trevane::testing {

struct Served {
  std::unique_ptr<file_server::LocalFileServer> server;
  int port = 0;
  std::string prefix;  // "/{token}/"

  // The request target for `file`, with `query` when one is given.
  std::string target(const std::filesystem::path& file, const std::string& query = "") const {
    g_autofree char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    return prefix + escaped + (query.empty() ? "" : "?" + query);
  }
};

// Starts a server for `places` (empty: no secrets to refuse, FFmpeg from the program search).
inline Served start_server(const Places& places = {}, file_server::PreviewLimits limits = {}) {
  auto server = file_server::LocalFileServer::start("trevane-app://localhost", places, limits);
  EXPECT_TRUE(server) << server.error();
  if (!server) return {};
  std::smatch parts;
  const std::string url = (*server)->base_url();
  EXPECT_TRUE(std::regex_match(url, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[^/]+/))")))
      << url;
  return {std::move(*server), std::stoi(parts[1]), parts[2]};
}

}  // namespace trevane::testing
