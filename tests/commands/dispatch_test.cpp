/*
 * Exercises command dispatch and the worker pool from the outside. The dispatch tests send a
 * command name with JSON arguments through invoke and look at the answer, a success flag and a
 * payload text. Error texts are compared in full, so a changed word or backtick in a message fails
 * here. The pool tests use no fixture: they hand lambdas to spawn_task and block on promises that
 * the tasks fulfil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/worker_pool.hpp"
#include "test_support.hpp"

namespace trevane {
namespace {

using nlohmann::json;
using testing::invoke;

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bodies that touch files or services must only reach throwaway ones.
    Settings settings = Settings::compiled_in();
    // A loopback address, so a request built on this URL stays on this machine.
    settings.account_service_url = "http://127.0.0.1:1";
    // The temporary paths behind the c_str() pointers live only until this statement ends, so
    // app_folders has to be called within it.
    state = testing::make_state(
        settings,
        Places{.folders = platform::app_folders((home / "config").c_str(), (home / "data").c_str(),
                                                nullptr, settings.app_identifier)});
  }
  // Declared before state and so destroyed after it: the fixture drops its hold on the state
  // first.
  testing::TempDir home;
  std::shared_ptr<const AppState> state;
};

TEST_F(DispatchTest, NamesOutsideTheTableAreNotFound) {
  // Lookup is exact, with no trimming, case folding or prefix matching: load_history and
  // open_folder are commands, yet "load_history " and "open" must fail.
  for (std::string name : {"", "load_History", "load_history ", "x2345678901234567890", "open",
                           "server_create_checkout_", "LOAD_HISTORY"}) {
    SCOPED_TRACE(name);
    auto answer = invoke(state, name);
    // The name is echoed unchanged, so the empty name gives "Command  not found" with two spaces.
    EXPECT_EQ(answer, (testing::Answer{false, "Command " + name + " not found"}));
  }
}

// The first argument read is the one an error names.
struct ArgCase {
  const char* command;
  // An empty set of arguments is written json::object(), since {} would make a JSON null.
  json args;
  const char* error;
};

TEST_F(DispatchTest, ArgumentErrorsNameTheFirstFailingKey) {
  // A null passes for authToken of save_credentials, so that error moves on to falKey, while
  // server_verify rejects a null token. A fault inside a nested object is reported under the outer
  // key: a request holding only prompt names `request` and says that `model` is missing.
  const std::vector<ArgCase> cases = {
      {"download_video", json::object(),
       "invalid args `url` for command `download_video`: command download_video missing "
       "required key url"},
      {"download_video",
       {{"url", "u"}},
       "invalid args `outputPath` for command `download_video`: command download_video missing "
       "required key outputPath"},
      {"server_poll",
       {{"authToken", "t"}},
       "invalid args `generationId` for command `server_poll`: command server_poll missing "
       "required key generationId"},
      {"save_credentials",
       {{"authToken", 5}},
       "invalid args `authToken` for command `save_credentials`: invalid type: integer `5`, "
       "expected a string"},
      {"save_credentials",
       {{"authToken", nullptr}, {"falKey", true}},
       "invalid args `falKey` for command `save_credentials`: invalid type: boolean `true`, "
       "expected a string"},
      {"extract_frames",
       {{"clipA", 2.5}},
       "invalid args `clipA` for command `extract_frames`: invalid type: floating point `2.5`, "
       "expected a string"},
      {"extract_frames",
       {{"clipA", json::array()}},
       "invalid args `clipA` for command `extract_frames`: invalid type: sequence, expected a "
       "string"},
      {"open_folder",
       {{"path", json::object()}},
       "invalid args `path` for command `open_folder`: invalid type: map, expected a string"},
      {"server_login",
       {{"email", -7}},
       "invalid args `email` for command `server_login`: invalid type: integer `-7`, expected a "
       "string"},
      {"server_verify",
       {{"token", nullptr}},
       "invalid args `token` for command `server_verify`: invalid type: null, expected a string"},
      {"save_history", json::object(),
       "invalid args `entries` for command `save_history`: command save_history missing required "
       "key entries"},
      {"server_generate",
       {{"authToken", "t"}, {"request", {{"prompt", "p"}}}},
       "invalid args `request` for command `server_generate`: missing field `model`"},
      {"poll_status",
       {{"request", nullptr}},
       "invalid args `request` for command `poll_status`: invalid type: null, expected struct "
       "PollRequest"},
      {"submit_generation",
       {{"apiKey", "k"}},
       "invalid args `request` for command `submit_generation`: command submit_generation "
       "missing required key request"},
      {"server_submit_upscale",
       {{"authToken", "t"}, {"videoUrl", "v"}, {"upscaler", "u"}},
       "invalid args `target` for command `server_submit_upscale`: command "
       "server_submit_upscale missing required key target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(invoke(state, c.command, c.args), (testing::Answer{false, c.error}));
  }
}

// Arguments that read correctly reach the body: whatever the body answers, it is not an
// argument error. Extra keys are ignored; argument-less commands ignore anything given.
TEST_F(DispatchTest, ValidArgumentsReachTheBody) {
  // A key that is present with null differs from an absent one: save_history takes null entries
  // here but fails without the key above.
  const std::vector<std::pair<const char*, json>> cases = {
      {"save_credentials", json::object()},
      {"save_credentials", {{"authToken", nullptr}, {"falKey", nullptr}}},
      {"save_history", {{"entries", nullptr}}},
      {"load_history", {{"anything", {1, 2, 3}}}},
      {"check_ffmpeg_status", {{"x", "y"}}},
      {"server_poll", {{"authToken", ""}, {"generationId", "g"}, {"extra", 1}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args.dump());
    auto answer = invoke(state, command, args);
    // Success is not required, since a body may fail for reasons of its own, such as an account
    // service that does not answer.
    EXPECT_EQ(answer.payload.find("invalid args"), std::string::npos) << answer.payload;
  }
}

TEST(WorkerPool, TasksRunConcurrently) {
  // Each task waits for the other: if one delayed the other this would never finish.
  std::promise<void> a_started, b_started;
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  std::promise<bool> a_done, b_done;
  commands::spawn_task([&] {
    a_started.set_value();
    // Each task announces itself before it waits; the other way round, both would time out. If the
    // pool ran them one by one, the first would give up after 20 seconds and report false, and the
    // second would then find its signal ready.
    a_done.set_value(b_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  });
  commands::spawn_task([&] {
    b_started.set_value();
    b_done.set_value(a_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  });
  EXPECT_TRUE(a_done.get_future().get());
  EXPECT_TRUE(b_done.get_future().get());
}

TEST(WorkerPool, AnswersArriveInFinishingOrder) {
  std::mutex m;
  std::vector<int> order;
  std::promise<void> release_first;
  auto first_released = release_first.get_future().share();
  std::promise<void> all_done;
  std::atomic<int> remaining{2};
  auto finish = [&](int id) {
    {
      std::lock_guard lock(m);
      order.push_back(id);
    }
    // The id is stored before the count drops, so whoever reaches zero knows both are in the list.
    // Only one caller can see zero, which matters because a second set_value would throw.
    if (--remaining == 0) all_done.set_value();
  };
  commands::spawn_task([&] {
    // Submitted first but held until the other has finished, so the expected order is 2, 1. This
    // wait has no time limit: a pool with a single worker would hang here.
    first_released.wait();
    finish(1);
  });
  commands::spawn_task([&] {
    finish(2);
    release_first.set_value();
  });
  all_done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(WorkerPool, ManyShortTasksAllRun) {
  std::atomic<int> count{0};
  std::promise<void> done;
  constexpr int kTasks = 500;
  for (int i = 0; i < kTasks; ++i)
    commands::spawn_task([&] {
      // The atomic increment gives each task its own number, so just one of them sees 500 and
      // fulfils the promise. A lost task shows up as a hang in the wait below, not as a failed
      // comparison.
      if (++count == kTasks) done.set_value();
    });
  done.get_future().wait();
  EXPECT_EQ(count.load(), kTasks);
}

}  // namespace
}  // namespace trevane
