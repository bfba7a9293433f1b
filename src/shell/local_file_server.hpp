#pragma once
// Serves local files to the page (its `asset` protocol): a loopback HTTP server on a random port
// whose every URL carries a random per-run token. The web view's media player cannot read from a
// custom scheme, so <video> needs a real HTTP source with Range support.
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace trevane::shell {

class LocalFileServer {
 public:
  // Starts the server on a thread of its own; it runs until the process ends.
  // `page_origin` may read the files from scripts (CORS); media elements need no such grant.
  static Result<std::unique_ptr<LocalFileServer>> start(std::string page_origin);

  // "http://127.0.0.1:{port}/{token}/": a file's URL is this followed by its absolute path,
  // percent-encoded as one segment (JavaScript's encodeURIComponent).
  const std::string& base_url() const { return base_url_; }

 private:
  explicit LocalFileServer(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string base_url_;
};

}  // namespace trevane::shell
