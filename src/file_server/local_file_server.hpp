#pragma once
// Serves local files to the page (its `asset` protocol): a loopback HTTP server on a random port
// whose every URL carries a random per-run token. The web view's media player cannot read from a
// custom scheme, so <video> needs a real HTTP source with Range support.
//
// Any local process can reach the port, so the server guards itself: a bounded number of
// connections, each closed as soon as its request's head shows no token or a body follows it,
// so no client without the token makes it hold more than a head; a short grace time for a
// connection to prove it holds the token; accepting again after any failure (out of descriptors,
// say); only regular files, file work off the thread that serves everyone, and never the
// application's own secrets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "file_server/previews.hpp"
#include "platform/result.hpp"

namespace trevane::file_server {

// How the making of previews is shared out.
struct PreviewLimits {
  int decodes_at_once = 2;                                           // the others wait their turn
  std::chrono::milliseconds decode_time = std::chrono::seconds(30);  // then it is given up (422)
  // What makes one (tests watch the decodes through it).
  std::function<std::optional<Preview>(int fd, std::string_view path, const PreviewRequest&,
                                       std::chrono::steady_clock::time_point deadline)>
      make = make_preview;
};

class LocalFileServer {
 public:
  // Connections open at once; the server's descriptors stay within this and a few of its own,
  // whatever clients do. When all are taken, a new one displaces the one connected longest ago
  // that has not sent a whole request within kIdleGrace, or else the kept connection idle
  // longest since its answer; never one whose request with the token is being answered, nor
  // one that has sent bytes not read yet. Until one can be, new ones wait in the listening
  // queue, and the server takes none from it.
  static constexpr int kMaxConnections = 64;
  // A connection that has not sent a request with the token within this time is closed.
  static constexpr std::chrono::seconds kGraceTime{5};
  // How long a new connection has to send its first request before, at the cap, it may be
  // displaced; counted from when its client connected, time in the listening queue included.
  static constexpr std::chrono::milliseconds kIdleGrace{500};

  // Starts the server on a thread of its own; it runs until the process ends.
  // `page_origin` may read the files from scripts (CORS); media elements need no such grant.
  // The per-user key file and credentials.json of `places.folders` are refused whatever the path
  // that leads to them; previews are cached in its cache folder's "previews" (none without one),
  // which is trimmed on a worker once the server listens.
  static Result<std::unique_ptr<LocalFileServer>> start(std::string page_origin,
                                                        const Places& places,
                                                        PreviewLimits limits = {});

  // "http://127.0.0.1:{port}/{token}/": a file's URL is this followed by its absolute path,
  // percent-encoded as one segment (JavaScript's encodeURIComponent). A valid URL answers 200
  // (or 206 for a Range) for a readable regular file; 403 for a wrong token, a file that is not
  // a regular file (FIFO, device, socket, folder), an unreadable file or one of the secrets; 404
  // when there is no such file; 405 for a method other than GET and HEAD. A wrong token, or a
  // request with a body (Content-Length above 0, or chunked), is answered (403, or 413 with the
  // token) as soon as its head has arrived, and its connection closed without reading the body.
  // Otherwise the connection is kept for further requests, HTTP/1.1's way, until the client
  // closes it or a new connection needs its place. A GET's Range is answered as `answer_range`
  // decides; HEAD and a request with If-Range (the server sends no validator, so it never
  // matches) get the whole.
  //
  // With the query parameter `preview={W}x{H}` (1..4096 each) the answer is instead a picture
  // of the file no larger than W×H, the whole picture scaled to fit, aspect kept, never
  // enlarged; for a video, the frame at `at={seconds}` (a finite decimal >= 0; default 0, past
  // the end the last frame). 200 with image/jpeg, or image/png for a still with transparency,
  // and Cache-Control: no-cache; 403 and 404 as for the file; 400 for a malformed `preview` or
  // `at`; 422 when the file is no picture or video that make_preview() reads, or its decode took
  // longer than the limit. Previews are kept in a PreviewCache, which answers for the file as it
  // is now. A few are decoded at once and the rest wait, holding no file open; one whose client
  // has gone away meanwhile is dropped undecoded. Other parameters are ignored.
  const std::string& base_url() const { return base_url_; }

 private:
  explicit LocalFileServer(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string base_url_;
};

// What to send for a Range header of a GET on `size` bytes.
struct RangeAnswer {
  enum class Kind {
    whole,          // the Range is ignored: 200 with every byte
    part,           // 206 with bytes `first` to `last`, both included
    unsatisfiable,  // 416 with "bytes */{size}"
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The answer to `field`, a Range header's value, by the byte-range rules of HTTP semantics: the
// unit "bytes" in any case; a header that does not parse, or names another unit, is ignored; a
// last position past the end and a suffix longer than `size` are cut to the end. One range is
// served as a part; several are served whole unless none of them is satisfiable. An empty file
// satisfies no range.
RangeAnswer answer_range(std::string_view field, std::uint64_t size);

}  // namespace trevane::file_server
