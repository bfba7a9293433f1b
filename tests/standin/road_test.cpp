// The whole road of one transition through the app's own commands (trevane-invoke) against the
// stand-in: sign-in by link, frames from two clips, upload, generation, download, upscale,
// and a credit pack bought on the checkout page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

#include "standin_harness.hpp"
#include "test_support.hpp"

// POSIX leaves it to the program to declare this; invoke() copies it for the child.
extern char** environ;

namespace trevane::standin::testing {
namespace {

using nlohmann::json;
using trevane::testing::read_file;
using trevane::testing::TempDir;

struct Answer {
  bool ok = false;
  std::string out;  // the command's JSON result, or its error text
};

// Runs one command in its own trevane-invoke process pointed at the stand-in. The app's
// folders are redirected into the test's folder.
Answer invoke(const TempDir& dir, const StandinProcess& standin, const std::string& name,
              const json& args) {
  std::vector<std::string> arguments{TREVANE_INVOKE_EXE, "--account-service", standin.origin(),
                                     name, args.dump()};
  // posix_spawn wants a null-terminated array of mutable pointers. They point into `arguments`,
  // which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text{"XDG_DATA_HOME=" + (dir / "xdg-data").string(),
                                    "XDG_CONFIG_HOME=" + (dir / "xdg-config").string()};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  // Inherited values of the two redirected variables are left out, so the child sees one
  // definition of each.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=") &&
        !std::string_view(*e).starts_with("XDG_CONFIG_HOME="))
      env.push_back(*e);
  env.push_back(nullptr);

  // Both files are reused and truncated by the next call, so calls that share a folder must not
  // overlap.
  auto out = (dir / "invoke.out").string(), err = (dir / "invoke.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int status = 0;
  bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn `pid` may still be 0, and waitpid(0) would wait for any child in the
  // process group.
  if (started) waitpid(pid, &status, 0);
  // A command ended by a signal counts as failed too; WEXITSTATUS means something only after
  // WIFEXITED.
  bool ok = started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string text = read_file(ok ? out : err);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return {ok, text};
}

// Throws rather than using an assertion, so a failing step ends the test at once with the
// command's error text in the message.
json invoke_json(const TempDir& dir, const StandinProcess& standin, const std::string& name,
                 const json& args) {
  auto answer = invoke(dir, standin, name, args);
  if (!answer.ok) throw std::runtime_error(name + " failed: " + answer.out);
  return parse_json(answer.out);
}

// Polls through a command every 200 ms, up to a minute, until "completed" or "failed".
json poll_until_done(const TempDir& dir, const StandinProcess& standin, const std::string& name,
                     const json& args) {
  // A steady clock keeps the limit right if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    auto reply = invoke_json(dir, standin, name, args);
    // A reply without a status counts as still running. "failed" is returned like "completed", so
    // the caller has to check which one it got.
    auto status = reply.value("status", "");
    if (status == "completed" || status == "failed") return reply;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(name + " still running: " + reply.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// One long test because each step needs what the last one produced: the session token, the frame
// URLs, then the video URL. The balance goes 5, 2, 1, 13.
TEST(Road, SignInGenerateDownloadUpscaleAndBuyCreditsThroughTheCommands) {
  TempDir dir;
  StandinProcess standin(dir / "standin");
  // Asks the service each time, so the checks see the stored balance and not a remembered one.
  auto credits = [&](const std::string& token) {
    return invoke_json(dir, standin, "server_get_credits", {{"authToken", token}})
        .at("credits")
        .get<int>();
  };

  // Sign-in: the link the service "mails" carries the token the page hands to server_verify.
  ASSERT_TRUE(invoke(dir, standin, "server_login", {{"email", "ana@example.com"}}).ok);
  auto link = standin.next_line("trevane://");
  ASSERT_TRUE(link);
  // The token is the last thing in the link, so everything after the 6 characters of "token="
  // belongs to it.
  auto verified = invoke_json(dir, standin, "server_verify",
                              {{"token", link->substr(link->find("token=") + 6)}});
  // This is the session token, a different one from the token in the link.
  std::string token = verified.at("token");
  EXPECT_EQ(verified.at("user").at("credits"), 5);
  EXPECT_EQ(invoke_json(dir, standin, "server_get_me", {{"authToken", token}}),
            verified.at("user"));

  // Frames from two clips, uploaded as the page does.
  auto clip_a = make_clip(dir / "a.mp4", "testsrc");
  auto clip_b = make_clip(dir / "b.mp4", "smptebars");
  auto frames = invoke_json(dir, standin, "extract_frames",
                            {{"clipA", clip_a.string()},
                             {"clipB", clip_b.string()},
                             {"outputDir", (dir / "gen_transition_test").string()}});
  std::vector<std::string> urls;
  // The order matters: urls[0] becomes the first frame and urls[1] the last.
  for (const char* key : {"first_frame_base64", "last_frame_base64"}) {
    auto url = invoke_json(dir, standin, "server_upload_frame",
                           {{"authToken", token}, {"frameBase64", frames.at(key)}});
    ASSERT_TRUE(url.is_string()) << url;
    urls.push_back(url);
  }

  // The *_base64 fields take upload URLs as well as data URIs. The duration is text, because the
  // service treats a number there as a missing field.
  auto started = invoke_json(dir, standin, "server_generate",
                             {{"authToken", token},
                              {"request",
                               {{"model", "balanced"},
                                {"first_frame_base64", urls[0]},
                                {"last_frame_base64", urls[1]},
                                {"prompt", "Smooth cinematic transition between scenes"},
                                {"duration", "5"},
                                {"aspect_ratio", "16:9"},
                                {"negative_prompt", "blur, distortion, watermark"},
                                {"cfg_scale", 0.5}}}});
  auto done =
      poll_until_done(dir, standin, "server_poll",
                      {{"authToken", token}, {"generationId", started.at("generation_id")}});
  // Fatal, unlike the checks around it, because the download and the upscale need the video URL.
  ASSERT_EQ(done.at("status"), "completed") << done;
  EXPECT_EQ(credits(token), 2) << "balanced at 5 s costs 3";

  auto video = dir / "gen_transition_test" / "transition_balanced.mp4";
  auto size = invoke_json(dir, standin, "download_video",
                          {{"url", done.at("video_url")}, {"outputPath", video.string()}});
  // The command answers with the size as text with one decimal, such as "1.2 MB".
  EXPECT_TRUE(std::regex_match(size.get<std::string>(), std::regex(R"(\d+\.\d MB)"))) << size;
  auto info = probe_video(video);
  // A tolerance of 0.1 s is a little over two frames at 24 frames per second.
  EXPECT_NEAR(info.duration, 5, 0.1);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);

  auto submission = invoke_json(dir, standin, "server_submit_upscale",
                                {{"authToken", token},
                                 {"videoUrl", done.at("video_url")},
                                 {"upscaler", "topaz"},
                                 {"target", "2k"}});
  // Checked before polling, since the charge is made when the job is submitted: 2 - 1 = 1.
  EXPECT_EQ(credits(token), 1) << "an upscale costs 1";
  auto upscaled = poll_until_done(dir, standin, "server_poll_upscale",
                                  {{"authToken", token},
                                   {"statusUrl", submission.at("status_url")},
                                   {"responseUrl", submission.at("response_url")}});
  ASSERT_EQ(upscaled.at("status"), "completed") << upscaled;
  auto big = dir / "gen_transition_test" / "transition_balanced_upscaled_topaz.mp4";
  ASSERT_TRUE(invoke(dir, standin, "download_video",
                     {{"url", upscaled.at("video_url")}, {"outputPath", big.string()}})
                  .ok);
  auto big_info = probe_video(big);
  // The 640×360 source is four times as large on both sides: 2560×1440.
  EXPECT_EQ(big_info.width, 2560);
  EXPECT_EQ(big_info.height, 1440);
  EXPECT_NEAR(big_info.duration, 5, 0.1);

  // More credits: the checkout page the browser would open, paid.
  auto checkout = invoke_json(dir, standin, "server_create_checkout",
                              {{"authToken", token}, {"pack", "creator"}});
  auto http = standin.client();
  // No session token is sent: the id in the checkout's path is all the service looks at.
  auto paid = http.Post(path_of(standin, checkout.at("checkout_url").get<std::string>()) + "/pay",
                        "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(paid);
  // The redirect leads to the app's own link scheme, so the test reads the header instead of
  // following it.
  EXPECT_EQ(paid->get_header_value("Location"), "trevane://localhost/payment-success");
  // The pack adds 12 credits to the 1 that was left.
  EXPECT_EQ(credits(token), 13);

  // What an account-service refusal looks like at the command boundary.
  auto refused = invoke(dir, standin, "server_get_me", {{"authToken", "expired"}});
  EXPECT_FALSE(refused.ok);
  // The service answers {"error": "Unauthorized"}; the command passes on just the message.
  EXPECT_EQ(refused.out, "Unauthorized");
}

}  // namespace
}  // namespace trevane::standin::testing
