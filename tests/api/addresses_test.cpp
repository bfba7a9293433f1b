// Addresses that services and the page hand over are sent as a browser would send them.
#include <gtest/gtest.h>

#include <set>

#include "api_test_support.hpp"
#include "platform/http_client.hpp"
#include "stand_ins.hpp"
#include "url_rows.hpp"
#include "user_folders.hpp"

namespace trevane::testing {
namespace {

using nlohmann::json;

std::string request_line(const RawStandIn& service) {
  auto heads = service.heads();
  if (heads.empty()) return "(nothing arrived)";
  return heads.front().substr(0, heads.front().find("\r\n"));
}

TEST(Addresses, AreSentPercentEncodedAndNeverEncodedTwice) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/files/my video.mp4", "/files/my%20video.mp4"},
      {"/files/caf\u00e9 \"1\".mp4?name=a b's&x=1#part 2",
       "/files/caf%C3%A9%20%221%22.mp4?name=a%20b%27s&x=1"},
      {"/files/already%20encoded.mp4?q=%27", "/files/already%20encoded.mp4?q=%27"},
  };
  TempDir dir;
  for (const auto& [path, sent] : cases) {
    SCOPED_TRACE(path);
    RawStandIn video(raw_json_reply("{}"));
    auto answer = invoke(state_with(""), "download_video",
                         {{"url", video.url() + path}, {"outputPath", (dir / "v.mp4").string()}});
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(request_line(video), "GET " + sent + " HTTP/1.1");
  }
}

// The same holds for every client call, such as a queue's status address.
TEST(Addresses, QueueAddressesWithSpacesAreFetched) {
  RawStandIn fal(raw_json_reply(R"({"status":"IN_QUEUE"})"));
  auto answer = invoke(state_with(""), "poll_status",
                       {{"request",
                         {{"provider", "topaz"},
                          {"status_url", fal.url() + "/requests/a b/status"},
                          {"response_url", fal.url() + "/requests/a b"},
                          {"api_key", "k"}}}});
  EXPECT_EQ(answer, (Answer{true, R"({"status":"IN_QUEUE","video_url":null,"error":null})"}));
  EXPECT_EQ(request_line(fal), "GET /requests/a%20b/status HTTP/1.1");
}

constexpr std::string_view kEmptyReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string malformed(std::string_view address) {
  return "error sending request for url (" + std::string(address) +
         "): URL using bad/illegal format or missing URL";
}

std::string host_header(const std::string& head) {
  size_t start = head.find("\r\nHost: ");
  if (start == std::string::npos) return "(no Host header)";
  start += 8;
  return head.substr(start, head.find("\r\n", start) - start);
}

// Sends every request of this process through `proxy`, by libcurl's own proxy variables, so the
// request line carries the whole address (http) or its host and port (https, as CONNECT).
struct ThroughProxy {
  explicit ThroughProxy(const std::string& proxy)
      : http("http_proxy", proxy),
        https("https_proxy", proxy),
        https_upper("HTTPS_PROXY", std::nullopt),
        all("ALL_PROXY", std::nullopt),
        all_lower("all_proxy", std::nullopt),
        none("NO_PROXY", std::nullopt),
        none_lower("no_proxy", std::nullopt) {}
  ScopedEnv http, https, https_upper, all, all_lower, none, none_lower;
};

// The http and https rows of the URL Standard's test data: what reaches the wire is the host,
// port, path and query the standard gives; where it refuses the address, nothing is sent.
TEST(Addresses, ReachTheWireAsTheStandardReadsThem) {
  RawStandIn proxy{std::string(kEmptyReply)};
  ThroughProxy through(proxy.url());
  // libcurl refuses these host characters, which the standard allows and no DNS name holds:
  // such an address fails as a malformed one and nothing is sent.
  const std::set<std::string> refused_by_libcurl = {"http://!\"$&'()*+,-.;=_`{}~/"};
  auto client = platform::HttpClient::create(1 << 20).value();
  for (const auto& row : url_rows()) {
    const std::string input = row["input"];
    SCOPED_TRACE("input: " + row["input"].dump());
    const size_t before = proxy.heads().size();
    platform::HttpRequest request;
    request.url = input;
    auto reply = client->exchange(request);
    const std::string error = reply ? "(sent)" : reply.error();
    auto heads = proxy.heads();
    if (row.contains("failure") || refused_by_libcurl.contains(input)) {
      EXPECT_EQ(error, malformed(input));
      EXPECT_EQ(heads.size(), before);
      continue;
    }
    ASSERT_EQ(heads.size(), before + 1) << error;
    const std::string& head = heads.back();
    const std::string line = head.substr(0, head.find("\r\n"));
    if (row["protocol"] == "http:") {
      const std::string host = row["host"];
      EXPECT_EQ(line, "GET http://" + host + row["pathname"].get<std::string>() +
                          row["search"].get<std::string>() + " HTTP/1.1");
      EXPECT_EQ(host_header(head), host);
    } else {
      const std::string port = row["port"] == "" ? "443" : row["port"];
      const std::string authority = row["hostname"].get<std::string>() + ":" + port;
      EXPECT_EQ(line, "CONNECT " + authority + " HTTP/1.1");
      EXPECT_EQ(host_header(head), authority);
    }
  }
}

// Addresses that libcurl's own reading would send to another server or path.
TEST(Addresses, GoWhereTheStandardSays) {
  RawStandIn a{std::string(kEmptyReply)}, b{std::string(kEmptyReply)};
  const std::string at_a = a.url().substr(7);  // 127.0.0.1:PORT
  const std::string at_b = b.url().substr(7);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://" + at_a + "\\@" + at_b + "/x", "GET /@" + at_b + "/x HTTP/1.1"},
      {"http://" + at_a + "/a\\b\\c", "GET /a/b/c HTTP/1.1"},
      {"http://" + at_a + "/a/%2E%2E/b", "GET /b HTTP/1.1"},
      {"http:\\\\" + at_a + "\\x", "GET /x HTTP/1.1"},
      {"http:" + at_a + "/x", "GET /x HTTP/1.1"},
      {"http://" + at_a + std::string("\0b/", 3), ""},  // a NUL in the port
  };
  auto client = platform::HttpClient::create(1 << 20).value();
  for (const auto& [address, line] : cases) {
    SCOPED_TRACE(address);
    const size_t before = a.heads().size();
    platform::HttpRequest request;
    request.url = address;
    auto reply = client->exchange(request);
    auto heads = a.heads();
    if (line.empty()) {
      EXPECT_EQ(reply ? "(sent)" : reply.error(), malformed(address));
      EXPECT_EQ(heads.size(), before);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(heads.size(), before + 1);
    EXPECT_EQ(heads.back().substr(0, heads.back().find("\r\n")), line);
    EXPECT_EQ(host_header(heads.back()), at_a);
    EXPECT_EQ(heads.back().find("Authorization"), std::string::npos);
  }
  EXPECT_TRUE(b.heads().empty());

  // A NUL in the host: not cut off there, refused.
  ThroughProxy through(a.url());
  const size_t before = a.heads().size();
  const std::string address("http://a\0b/", 11);
  platform::HttpRequest request;
  request.url = address;
  auto reply = client->exchange(request);
  EXPECT_EQ(reply ? "(sent)" : reply.error(), malformed(address));
  EXPECT_EQ(a.heads().size(), before);
}

}  // namespace
}  // namespace trevane::testing
