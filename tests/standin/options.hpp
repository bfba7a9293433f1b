#pragma once
// The stand-in's command line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace trevane::standin {

enum class FaultKind {
  html_error_page,  // an HTML error page from a proxy in front of the service (status 524)
  server_error,     // status 500 with a JSON error
  unauthorized,     // status 401 with the service's own "Unauthorized", as for a revoked sign-in
  slow,             // the reply is held back for the fault delay
  drop,             // the connection is closed without a reply
  fail_jobs,        // generations and upscales end as failed
  slow_jobs,        // jobs wait for the fault delay before they start
  unknown_video,    // finished jobs name a video the stand-in does not have (its URL is a 404)
};

struct Fault {
  FaultKind kind;
  // Empty: every path. "/generate": that path only. "/generate*": every path starting so.
  std::string scope;

  bool applies_to(std::string_view path) const;
};

struct UpdateOffer {
  std::string version;
  std::filesystem::path package;
  std::filesystem::path signature;
};

struct Options {
  int port = 0;
  std::filesystem::path data_dir;
  std::string public_url;  // empty: http://127.0.0.1:PORT
  bool open_links = false;
  std::string ffmpeg = "ffmpeg";
  std::vector<Fault> faults;
  std::chrono::milliseconds fault_delay{3000};
  std::optional<UpdateOffer> update;
};

Result<Options> parse_options(std::span<const std::string_view> args);

extern const char* const kUsage;

}  // namespace trevane::standin
