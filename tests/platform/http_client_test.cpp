#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "raw_stand_in.hpp"

namespace trevane {
namespace {

// What a request came back with, in one comparable line: the status, the header names, then
// the body (or the start of the body's error or of the request's failure).
std::string summary(const Result<platform::HttpResponse>& reply) {
  if (!reply) return "failed: " + reply.error().substr(0, reply.error().find(" ("));
  std::string text = std::to_string(reply->status);
  for (const auto& h : reply->headers) text += " " + h.name + "=" + h.value;
  if (reply->body_error)
    return text + " | " + reply->body_error->substr(0, reply->body_error->find(':'));
  return text + " | " + reply->body;
}

// The head that counts is the one libcurl hands back, whatever its lines look like; its
// headers leave out interim heads and trailers.
TEST(HttpClient, TheReplysHeadIsTheOneHandedBackOnce) {
  testing::RawStandIn final_place("HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok");
  struct Case {
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nContent-Length: 2\r\n\r\nok",
       "200 X-A=1 X-A=2 Content-Length=2 | ok"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\nX-Trailer: 1\r\n \t \r\n\r\n",
       "200 Transfer-Encoding=chunked | ok"},
      {"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 4\r\n\r\nhere",
       "302 Location= Content-Length=4 | here"},
      {"HTTP/1.1 302 Found\r\nLocation: " + final_place.url() + "/\r\nContent-Length: 0\r\n\r\n",
       "200 X-Final=1 Content-Length=2 | ok"},
      {"HTTP/1.1 204 No Content\r\nX-Empty: 1\r\n\r\n", "204 X-Empty=1 | "},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n",
       "404 Content-Length=50 | error reading response body"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n", "failed: error sending request for url"},
      {"HTTP/1.1 302 Found\r\nLocation: " + testing::refused_url() +
           "/\r\nContent-Length: 0\r\n\r\n",
       "failed: error sending request for url"},
  };
  auto client = platform::HttpClient::create(1 << 20).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    testing::RawStandIn service(c.reply);
    platform::HttpRequest request;
    request.url = service.url() + "/";
    EXPECT_EQ(summary(client->exchange(request)), c.expected);

    // Streamed: the head comes once, before any byte of the body.
    int heads = 0;
    std::string streamed;
    auto on_head = [&](const platform::HttpResponse&) {
      EXPECT_EQ(streamed, "");
      return ++heads == 1;
    };
    auto sink = [&](std::string_view chunk) {
      streamed.append(chunk);
      return true;
    };
    auto reply = client->send_streaming(request, sink, on_head);
    if (reply && !reply->body_error) {
      EXPECT_EQ(heads, 1);
      EXPECT_EQ(" | " + streamed, c.expected.substr(c.expected.find(" | ")));
    }
    EXPECT_LE(heads, 1);

    // A refused head lets no byte through.
    streamed.clear();
    (void)client->send_streaming(request, sink,
                                 [](const platform::HttpResponse&) { return false; });
    EXPECT_EQ(streamed, "");
  }
}

}  // namespace
}  // namespace trevane
