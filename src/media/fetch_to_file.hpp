#pragma once
// Downloads a body straight to disk: into a temporary file beside the target, renamed onto
// the target once the body is complete. Memory use does not grow with the body, and a
// failed download never leaves a partial file at the target.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace trevane::media {

struct FetchError {
  enum class Kind {
    no_reply,  // the request could not be sent or no reply head came (the client's text)
    refused,   // the head check refused the reply (its own whole message)
    body,      // the body broke off (the client's text)
    write,     // the file could not be written (the operating system's text)
  };
  Kind kind;
  std::string text;
};

// Runs once, on the head of the reply that is handed back (never an interim head, a followed
// redirect or trailers), before any byte is written; an error refuses the reply. It may also
// prepare the target's folder.
using HeadCheck = std::function<Result<void>(const platform::HttpResponse& head)>;

// GETs `url` without headers of its own. Answers the number of body bytes written. A body
// longer than `max_bytes` (0: no bound) fails as a body error, the client's "reply too large".
std::expected<std::uint64_t, FetchError> fetch_to_file(const platform::HttpClient& client,
                                                       const std::string& url,
                                                       const std::filesystem::path& target,
                                                       const HeadCheck& check,
                                                       std::size_t max_bytes = 0);

}  // namespace trevane::media
