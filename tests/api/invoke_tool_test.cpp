// All thirteen service commands through the trevane-invoke tool, as a separate process,
// against the stand-ins; and what the tool does under a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "api_test_support.hpp"
#include "stand_ins.hpp"

// Handed to the spawn call below, so that the child gets this process's environment, PATH
// included.
extern char** environ;

namespace trevane::testing {
namespace {

using nlohmann::json;

struct Run {
  // Stays -1 if the program could not be started or was ended by a signal. A normal exit gives 0
  // to 255, so the two can't be confused.
  int exit_code = -1;
  std::string out, err;
};

// `wrapper`: a program (with its arguments) that runs the tool, such as prlimit.
Run run_invoke(const std::vector<std::string>& arguments,
               const std::vector<std::string>& wrapper = {}) {
  // Without the variable the tool is looked for under the current directory.
  const char* build_dir = std::getenv("TREVANE_BUILD_DIR");
  const std::string exe = std::string(build_dir ? build_dir : ".") + "/tools/trevane-invoke";
  TempDir dir;
  // Output goes to files rather than pipes, so the child can't block on a full pipe while the
  // parent waits for it to end. The directory has to live until both files are read back.
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a read from it ends at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The wrapper comes first and receives the tool's path and arguments as its own last arguments;
  // without a wrapper the tool's path is argv[0].
  std::vector<std::string> command = wrapper;
  command.push_back(exe);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside command, so it must not be changed until the child
  // has been spawned. The list has to end with a null pointer.
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run run;
  // A name without a slash, such as prlimit, is searched for in PATH, while the tool's path
  // contains a slash and is used as it stands. Zero means the child was started, and only then is
  // there a pid to wait for.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

enum class Service { account, kling, fal };

struct Row {
  std::string command;
  json args;  // "{fal}" in a string stands for the fal stand-in's address
  Service service;
  std::vector<Scripted> replies;
  bool ok;
  std::string output;  // "{base}" stands for the answering stand-in's address
};

std::string fill(std::string text, const std::string& base) {
  // Replaces each occurrence in turn; 6 is the length of "{base}". The address must not contain
  // that marker itself, or the loop would not end.
  for (size_t at; (at = text.find("{base}")) != std::string::npos;) text.replace(at, 6, base);
  return text;
}

json fill(const json& value, const std::string& base) {
  // Going through text reaches strings at any depth without walking the object. The address lands
  // inside quoted strings unescaped, so it may not contain quotes or backslashes.
  return json::parse(fill(value.dump(), base));
}

TEST(InvokeTool, AnswersAllThirteenServiceCommands) {
  const json token = {{"authToken", "tok-1"}};
  // Works on a copy, so the shared token object stays the same for the following rows.
  auto with = [&](json extra) {
    json a = token;
    a.update(extra);
    return a;
  };
  auto poll = [](const std::string& provider, const std::string& key) {
    return json{{"request",
                 {{"provider", provider},
                  {"status_url", "{base}/s"},
                  {"response_url", "{base}/r"},
                  {"api_key", key}}}};
  };
  const std::string error_page =
      "Server error (HTTP 200): Cloudflare returned an error page. The request may have timed out.";
  // Error statuses aren't treated alike: a 401 makes server_verify fail, but server_get_credits
  // passes the body on as a success. The explicit length 6 in the server_poll_upscale row keeps
  // the zero bytes, which would otherwise end the string early. Rows with no replies, such as the
  // unknown model, expect a refusal before anything is sent.
  const std::vector<Row> rows = {
      {"server_login",
       {{"email", "a@b.c"}},
       Service::account,
       {{200, R"({"sent":true})"}},
       true,
       R"({"sent":true})"},
      {"server_verify",
       {{"token", "t"}},
       Service::account,
       {{401, R"({"error":5})"}},
       false,
       "Verification failed"},
      {"server_get_me",
       token,
       Service::account,
       {{200, R"({"credits":40,"email":"a@b.c","id":"u1"})"}},
       true,
       R"({"credits":40,"email":"a@b.c","id":"u1"})"},
      {"server_upload_frame",
       with({{"frameBase64", "data:image/png;base64,AA=="}}),
       Service::account,
       {{201, R"({"url":"https://f.test/1.png"})"}},
       true,
       R"("https://f.test/1.png")"},
      {"server_generate",
       with({{"request", generation_request()}}),
       Service::account,
       {{200, "<!DOCTYPE html>", "text/html"}},
       false,
       error_page},
      {"server_poll",
       with({{"generationId", "g1"}}),
       Service::account,
       {{200, R"({"status":"completed","video_url":"https://v.test/1.mp4"})"}},
       true,
       R"({"status":"completed","video_url":"https://v.test/1.mp4"})"},
      {"server_submit_upscale",
       with({{"videoUrl", "v"}, {"upscaler", "topaz"}, {"target", "2k"}}),
       Service::account,
       {{500, "{}"}},
       false,
       "Upscale submission failed"},
      {"server_poll_upscale",
       with({{"statusUrl", "s"}, {"responseUrl", "r"}}),
       Service::account,
       {{200, std::string("\xFE\xFF\0{\0}", 6), "application/json"}},
       true,
       "{}"},
      {"server_get_credits",
       token,
       Service::account,
       {{401, R"({"error":"Unauthorized"})"}},
       true,
       R"({"error":"Unauthorized"})"},
      {"server_create_checkout",
       with({{"pack", "studio"}}),
       Service::account,
       {{400, R"({"error":"Unknown pack"})"}},
       false,
       "Unknown pack"},
      {"submit_generation",
       {{"request", generation_request()}, {"apiKey", "ak:sk"}},
       Service::kling,
       {{200, R"({"code":0,"data":{"task_id":"t9"}})"}},
       true,
       R"({"type":"Queued","request_id":"t9","status_url":"{base}/v1/videos/image2video/t9","response_url":"{base}/v1/videos/image2video/t9","provider":"kling"})"},
      {"submit_generation",
       {{"request", generation_request("veo")}, {"apiKey", "ak:sk"}},
       Service::kling,
       {},
       false,
       "Unknown model: veo"},
      {"submit_upscale",
       {{"request",
         {{"video_url", "v"}, {"upscaler", "bytedance"}, {"target", "4k"}, {"api_key", "k"}}}},
       Service::fal,
       {{200, R"({"video":{"url":"https://v.test/up.mp4"}})"}},
       true,
       R"({"type":"Direct","video_url":"https://v.test/up.mp4","provider":"bytedance"})"},
      {"poll_status",
       poll("kling-o3", "ak:sk"),
       Service::kling,
       {{200, R"({"data":{"task_status":"failed"}})"}},
       true,
       R"({"status":"FAILED","video_url":null,"error":"Generation failed"})"},
      {"poll_status",
       poll("topaz", "k"),
       Service::fal,
       {{200, R"({"status":"completed"})"}, {200, R"({"url":"https://v.test/up.mp4"})"}},
       true,
       R"({"status":"COMPLETED","video_url":"https://v.test/up.mp4","error":null})"},
      {"poll_status", poll("fal", "k"), Service::fal, {}, false, "Unknown provider: fal"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.output);
    StandIn service;
    for (const auto& reply : row.replies) service.reply(reply);
    const std::string option = row.service == Service::account ? "--account-service"
                               : row.service == Service::kling ? "--kling"
                                                               : "--fal";
    auto run =
        run_invoke({option, service.url(), row.command, fill(row.args, service.url()).dump()});
    const std::string expected = fill(row.output, service.url()) + "\n";
    EXPECT_EQ(run.exit_code, row.ok ? 0 : 1);
    // A success is printed to standard output and a failure to standard error, each with a line
    // break at the end, and the other stream must stay empty.
    EXPECT_EQ(row.ok ? run.out : run.err, expected);
    EXPECT_EQ(row.ok ? run.err : run.out, "");
    // One request for each scripted reply: two for the completed fal poll, none for the unknown
    // provider.
    EXPECT_EQ(service.received().size(), row.replies.size());
  }
}

TEST(InvokeTool, AWritePastTheFileSizeLimitFailsWithItsErrorText) {
  StandIn service;
  // The body of 1,048,576 bytes is sixteen times the limit of 65,536 set below, so the write has
  // to fail partway.
  service.reply(Scripted(200, std::string(1 << 20, 'v'), "video/mp4"));
  TempDir dir;
  const auto video = dir / "transition.mp4";
  // The limit covers each file the child writes, including its captured output, which is short
  // enough not to reach it. The "--" ends prlimit's own options.
  auto run =
      run_invoke({"download_video",
                  json{{"url", service.url() + "/v.mp4"}, {"outputPath", video.string()}}.dump()},
                 {"prlimit", "--fsize=65536", "--"});
  // Going past the limit raises SIGXFSZ, which by default kills the process and would show here as
  // -1. An exit code of 1 means the tool lived on to report the failed write.
  EXPECT_EQ(run.exit_code, 1) << "not ended by SIGXFSZ";
  EXPECT_EQ(run.err, "Failed to write video: File too large (os error 27)\n");
  // The part written before the failure must not be left behind as a video.
  EXPECT_FALSE(std::filesystem::exists(video));
}

}  // namespace
}  // namespace trevane::testing
