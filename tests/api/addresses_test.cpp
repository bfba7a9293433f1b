// Addresses that services and the page hand over are sent as a browser would send them.
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "stand_ins.hpp"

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

}  // namespace
}  // namespace trevane::testing
