#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <random>

#include "answer_printer.hpp"
#include "call_faults.hpp"
#include "commands/dispatch.hpp"
#include "json/json_text.hpp"
#include "storage/history.hpp"
#include "user_folders.hpp"

namespace trevane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;

class HistoryTest : public ::testing::Test {
 protected:
  Answer save(const json& entries) {
    return testing::invoke(state, "save_history", {{"entries", entries}});
  }
  Answer load() { return testing::invoke(state, "load_history"); }
  Answer keep_aside() { return testing::invoke(state, "keep_history_aside"); }
  fs::path file() const { return folders.config_dir() / "history.json"; }
  std::vector<std::string> config_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folders.config_dir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::UserFolders folders;
  std::shared_ptr<const AppState> state = testing::make_state(folders.places());
};

// A history entry as the page sends it: its own member order, nested results.
const char* kPageEntry = R"([{
  "id": "gen-1", "timestamp": 1718000000000, "clipA": "/v/a.mp4", "clipB": "/v/b.png",
  "prompt": "a \"quoted\" \\ slash/ é 😀 tab\t nl\n ctl\u0001", "duration": "5",
  "models": ["kling-v2", "kling-v1-6"], "outputDir": "/v/gen_transition_2024",
  "results": [{"videoUrl": "https://x/v.mp4", "videoPath": "/v/t.mp4", "sizeMb": 5.5,
               "model": "kling-v2", "elapsedSeconds": 62}],
  "upscaled": [], "extra": {"z": null, "a": true, "big": 1e21, "small": 2.5e-7}
}])";

const char* kStoredEntry = R"([
  {
    "clipA": "/v/a.mp4",
    "clipB": "/v/b.png",
    "duration": "5",
    "extra": {
      "a": true,
      "big": 1e21,
      "small": 2.5e-7,
      "z": null
    },
    "id": "gen-1",
    "models": [
      "kling-v2",
      "kling-v1-6"
    ],
    "outputDir": "/v/gen_transition_2024",
    "prompt": "a \"quoted\" \\ slash/ é 😀 tab\t nl\n ctl\u0001",
    "results": [
      {
        "elapsedSeconds": 62,
        "model": "kling-v2",
        "sizeMb": 5.5,
        "videoPath": "/v/t.mp4",
        "videoUrl": "https://x/v.mp4"
      }
    ],
    "timestamp": 1718000000000,
    "upscaled": []
  }
])";

TEST_F(HistoryTest, FreshMachineLoadsAnEmptyListAndMakesTheFolder) {
  EXPECT_EQ(load(), (Answer{true, "[]"}));
  EXPECT_TRUE(fs::is_directory(folders.config_dir()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HistoryTest, RoundTripInThePrettyFormWithSortedKeys) {
  // A file written before by anyone, readable by all, is replaced by one for this user only.
  fs::create_directories(folders.config_dir());
  testing::write_file(file(), "[]");
  fs::permissions(file(), fs::perms(0644));
  ASSERT_EQ(save(json::parse(kPageEntry)), (Answer{true, "null"}));
  EXPECT_EQ(testing::read_file(file()), kStoredEntry);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
  auto loaded = load();
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.payload, json_text::compact(json::parse(kStoredEntry)));
  EXPECT_TRUE(loaded.payload.starts_with(R"([{"clipA":"/v/a.mp4","clipB":)")) << loaded.payload;
}

TEST_F(HistoryTest, AnyValueIsKept) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "[]"},
      {nullptr, "null"},
      {json::object(), "{}"},
      {"text", "\"text\""},
      {5, "5"},
      {-5.5, "-5.5"},
      {true, "true"},
      {json::parse("[[],{}]"), "[\n  [],\n  {}\n]"},
  };
  for (const auto& [value, text] : cases) {
    ASSERT_EQ(save(value), (Answer{true, "null"}));
    EXPECT_EQ(testing::read_file(file()), text);
    EXPECT_EQ(load(), (Answer{true, json_text::compact(value)}));
  }
}

// Only white space may follow the value; anything else is a parse error. The file stays as it
// was until it is kept aside, byte for byte, after which the next save starts a fresh file.
TEST_F(HistoryTest, UnreadableFilesStayUntilKeptAside) {
  fs::create_directories(folders.config_dir());
  struct Case {
    std::string content;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"", "Failed to parse history: "},
      {"[1] x", "Failed to parse history: "},
      {"[1,", "Failed to parse history: "},
      {"\xEF\xBB\xBF[]", "Failed to parse history: "},
      {"[\"\xFF\"]", "Failed to read history: stream did not contain valid UTF-8"},
      {std::string(129, '[') + std::string(129, ']'), "Failed to parse history: recursion limit"},
      {std::string("[1]\0 x", 6), "Failed to parse history: unexpected NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    for (const auto& e : fs::directory_iterator(folders.config_dir())) fs::remove(e.path());
    testing::write_file(file(), c.content);
    auto answer = load();
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with(c.error_start)) << answer.payload;
    EXPECT_EQ(testing::read_file(file()), c.content);

    auto kept = keep_aside();
    ASSERT_TRUE(kept.ok) << kept.payload;
    auto names = config_files();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("history.unreadable-") && names[0].ends_with(".json"))
        << names[0];
    EXPECT_EQ(kept.payload, json_text::quote((folders.config_dir() / names[0]).string()));
    EXPECT_EQ(testing::read_file(folders.config_dir() / names[0]), c.content);
    EXPECT_EQ(load(), (Answer{true, "[]"}));
  }
}

// The page keeps aside what it cannot use as its list, valid JSON included: a run saved after
// that is there at the next start, and the copy is the old file as it was. Two copies made in
// the same second do not replace each other.
TEST_F(HistoryTest, AFileKeptAsideIsFollowedByAFreshList) {
  fs::create_directories(folders.config_dir());
  const std::vector<std::string> contents = {
      R"({"entries": [{"id": "a"}]})",
      "[\n  {\"id\": \"a\"},\n  \"note\"\n]\n",
  };
  for (const auto& content : contents) {
    testing::write_file(file(), content);
    EXPECT_TRUE(keep_aside().payload.starts_with("\"" + folders.config_dir().string()));
  }
  auto names = config_files();
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> kept;
  for (const auto& name : names) kept.push_back(testing::read_file(folders.config_dir() / name));
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = contents;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);

  ASSERT_EQ(save(json::parse(R"([{"id": "run"}, {"id": "a"}])")), (Answer{true, "null"}));
  state = testing::make_state(folders.places());  // a new start
  EXPECT_EQ(load(), (Answer{true, R"([{"id":"run"},{"id":"a"}])"}));
  EXPECT_EQ(config_files().size(), 3u);
}

// With nothing to keep aside, nothing happens: no file, or one that is not a regular file.
TEST_F(HistoryTest, NothingToKeepAside) {
  EXPECT_EQ(keep_aside(), (Answer{true, "null"}));
  fs::create_directories(file());
  EXPECT_EQ(keep_aside(), (Answer{true, "null"}));
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
}

// A file edited by hand loads as the JSON reader reads it, members in key order.
TEST_F(HistoryTest, FilesWrittenByHandLoad) {
  fs::create_directories(folders.config_dir());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t[{\"b\":1,\"a\":2}]\r\n", R"([{"a":2,"b":1}])"},
      {R"([{"id":1,"id":2}])", R"([{"id":2}])"},
      {R"(["\u00e9\ud83d\ude00\/"])", R"(["é😀/"])"},
      {R"(["a\ud800b"])", R"(["a�b"])"},
      {R"([1E2,-0,1.50,18446744073709551616])", R"([100.0,0,1.5,1.8446744073709552e19])"},
  };
  for (const auto& [content, answer] : cases) {
    testing::write_file(file(), content);
    EXPECT_EQ(load(), (Answer{true, answer})) << content;
  }
}

// The page's arguments arrive as JSON.stringify writes them, which escapes a lone UTF-16
// surrogate in any text as \ud800 and the like; they are read here with the reader the window
// reads the page's calls with. The entry is stored, the surrogate as U+FFFD, and later saves
// go on working.
TEST_F(HistoryTest, LoneSurrogatesAreStoredAsReplacementCharacters) {
  struct Case {
    std::string page_args;  // the arguments' text as the page sends them
    std::string stored;     // the file afterwards
  };
  const std::vector<Case> cases = {
      {R"({"entries":[{"prompt":"cut \ud800 here"}]})",
       "[\n  {\n    \"prompt\": \"cut \uFFFD here\"\n  }\n]"},
      {R"({"entries":[{"clipA":"/v/\udc00.mp4","models":["\ud83d\ude00\udbff"]}]})",
       "[\n  {\n    \"clipA\": \"/v/\uFFFD.mp4\",\n    \"models\": [\n      "
       "\"\U0001F600\uFFFD\"\n    ]\n  }\n]"},
      {R"({"entries":[{"\udfff":"\udc00\ud800"}]})",
       "[\n  {\n    \"\uFFFD\": \"\uFFFD\uFFFD\"\n  }\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_args);
    auto args = json_text::parse(c.page_args);
    ASSERT_TRUE(args) << args.error();
    ASSERT_EQ(testing::invoke(state, "save_history", *args), (Answer{true, "null"}));
    EXPECT_EQ(testing::read_file(file()), c.stored);
    EXPECT_EQ(load(), (Answer{true, json_text::compact(*json_text::parse(c.stored))}));
    ASSERT_EQ(save(json::array({{{"id", "next"}}})), (Answer{true, "null"}));
  }
}

// What is saved can be read back: a value nested as deep as load_history reads is kept; one
// deeper is refused with a clear error before anything is written, and the file stays.
TEST_F(HistoryTest, SavesOnlyWhatCanBeReadBack) {
  auto list_with_entry_of_depth = [](int levels) {
    json entry = "leaf";
    for (int i = 0; i < levels; ++i)
      entry = i % 2 ? json::array({entry}) : json{{"results", entry}};
    return json::array({{{"id", "a"}}, entry});  // the list is one level more
  };
  ASSERT_EQ(save(json::array({{{"id", "before"}}})), (Answer{true, "null"}));
  const std::string before = testing::read_file(file());
  struct Case {
    int entry_levels;
    bool kept;
  };
  for (const auto& [entry_levels, kept] : std::vector<Case>{
           {1, true}, {126, true}, {127, true}, {128, false}, {129, false}, {1000, false}}) {
    SCOPED_TRACE(entry_levels);
    const json list = list_with_entry_of_depth(entry_levels);
    if (kept) {
      ASSERT_EQ(save(list), (Answer{true, "null"}));
      EXPECT_EQ(load(), (Answer{true, json_text::compact(list)}));
      ASSERT_EQ(save(json::array({{{"id", "before"}}})), (Answer{true, "null"}));
    } else {
      EXPECT_EQ(save(list),
                (Answer{false,
                        "Failed to serialize history: nested deeper than 128 levels, which "
                        "cannot be read back"}));
      EXPECT_EQ(testing::read_file(file()), before);
      EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
    }
  }
}

// Long lists are written in parts, on several threads at once; the file is the same.
TEST_F(HistoryTest, LongListsRoundTrip) {
  json list = json::array();
  for (int i = 0; i < 300; ++i) {
    json entry = json::parse(kPageEntry)[0];
    entry["id"] = "gen-" + std::to_string(i);
    list.push_back(entry);
  }
  ASSERT_EQ(save(list), (Answer{true, "null"}));
  EXPECT_EQ(testing::read_file(file()), json_text::pretty(list));
  EXPECT_EQ(load(), (Answer{true, json_text::compact(list)}));
}

// A save that cannot be written whole (here: over the file size limit, as on a full disk)
// leaves the previous file as it was and no partial file behind.
TEST_F(HistoryTest, AFailedWriteKeepsThePreviousFile) {
  ASSERT_EQ(save(json::array({1, 2})), (Answer{true, "null"}));
  json big = json::array();
  for (int i = 0; i < 200; ++i) big.push_back(std::string(100, 'x'));

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Answer answer = save(big);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(answer, (Answer{false, "Failed to write history: File too large (os error 27)"}));
  EXPECT_EQ(testing::read_file(file()), "[\n  1,\n  2\n]");
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
}

// Where the new file cannot be locked (NFS without its lock service, say), another save could
// sweep it away mid-write: the save fails instead and leaves the previous file.
TEST_F(HistoryTest, ASaveWhoseFileCannotBeLockedFails) {
  ASSERT_EQ(save(json::array({1, 2})), (Answer{true, "null"}));
  testing::LockFails lock_fails(ENOLCK);
  EXPECT_EQ(save(json::array({3})),
            (Answer{false, "Failed to write history: No locks available (os error 37)"}));
  EXPECT_EQ(testing::read_file(file()), "[\n  1,\n  2\n]");
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
}

// A folder in place of the file cannot be read; it is left where it is (a save cannot
// replace it either).
TEST_F(HistoryTest, AFolderNamedHistoryJson) {
  fs::create_directories(file() / "inside");
  EXPECT_EQ(load(), (Answer{false, "Failed to read history: Is a directory (os error 21)"}));
  EXPECT_EQ(save(json::array()),
            (Answer{false, "Failed to write history: Is a directory (os error 21)"}));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});  // no temporary left
}

// Only a regular file is read. A FIFO or a device in its place is refused at once (a FIFO
// would block the load, and with it every save, until someone writes to it; a device may
// never end), and stays where it is, also when asked to be kept aside: a save replaces it
// without touching what it leads to. A regular file over the size limit is refused and can be
// kept aside like any unreadable file.
TEST_F(HistoryTest, SpecialFilesAreRefusedWithoutWaiting) {
  fs::create_directories(folders.config_dir());
  auto make_fifo = [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); };
  auto link_to_zero = [&] { fs::create_symlink("/dev/zero", file()); };
  auto huge_file = [&] {
    testing::write_file(file(), "[");
    fs::resize_file(file(), (std::uintmax_t(256) << 20) + 1);  // sparse: costs no disk
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
    bool kept_aside;
  };
  const std::vector<Case> cases = {
      {"fifo", make_fifo, "Failed to read history: not a regular file", false},
      {"link to /dev/zero", link_to_zero, "Failed to read history: not a regular file", false},
      {"over 256 MiB", huge_file, "Failed to read history: File too large (os error 27)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(folders.config_dir())) fs::remove(e.path());
    c.make();
    // Should the load open the FIFO and wait for data, this end of it lets the test go on: the
    // load is given a while, then the FIFO is closed, which ends its read.
    int fifo_end = fs::is_fifo(file()) ? ::open(file().c_str(), O_RDWR | O_NONBLOCK) : -1;
    auto loading = std::async(std::launch::async, [&] { return load(); });
    bool waited = loading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    if (fifo_end >= 0) ::close(fifo_end);
    EXPECT_FALSE(waited);
    EXPECT_EQ(loading.get(), (Answer{false, c.error}));
    EXPECT_EQ(keep_aside().payload != "null", c.kept_aside);
    auto names = config_files();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].starts_with("history.unreadable-"), c.kept_aside) << names[0];
    EXPECT_EQ(save(json::array({1})), (Answer{true, "null"}));
    EXPECT_EQ(testing::read_file(file()), "[\n  1\n]");
  }
}

// A save killed half-way leaves its temporary file; the next save clears it, but none that a
// save still in progress holds, and no other file.
TEST_F(HistoryTest, ASaveClearsTheTemporaryFilesOfDeadSaves) {
  fs::create_directories(folders.config_dir());
  const std::vector<std::string> stale = {".history.json.0123456789abcdef.part",
                                          ".history.json.fedcba9876543210.part"};
  const std::vector<std::string> kept = {
      ".history.json.0123456789ABCDEF.part", ".history.json.0123.part",
      ".credentials.json.0123456789abcdef.part", "history.json.0123456789abcdef.part",
      ".history.json.0123456789abcdef.part.bak"};
  for (const auto& name : stale) testing::write_file(folders.config_dir() / name, "[");
  for (const auto& name : kept) testing::write_file(folders.config_dir() / name, "[");
  // One held by a save in progress, in another process as far as the lock is concerned.
  const std::string live = ".history.json.00000000000000aa.part";
  testing::write_file(folders.config_dir() / live, "[");
  int held = ::open((folders.config_dir() / live).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_EQ(save(json::array()), (Answer{true, "null"}));
  ::close(held);
  std::vector<std::string> expected = kept;
  expected.push_back(live);
  expected.push_back("history.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(config_files(), expected);
}

TEST_F(HistoryTest, ConfigFolderProblems) {
  state = testing::make_state(Places{});  // no folders could be determined
  EXPECT_EQ(load(), (Answer{false, "Could not determine config directory"}));
  EXPECT_EQ(save(json::array()), (Answer{false, "Could not determine config directory"}));
  EXPECT_EQ(keep_aside(), (Answer{false, "Could not determine config directory"}));
  testing::TempDir dir;
  testing::write_file(dir / "file", "");
  state = testing::make_state(
      Places{.folders = platform::app_folders((dir / "file").c_str(), nullptr, nullptr,
                                              "com.holmquarry.trevane")});
  const Answer refused{false, "Failed to create config dir: Not a directory (os error 20)"};
  EXPECT_EQ(load(), refused);
  EXPECT_EQ(save(json::array()), refused);
  EXPECT_EQ(keep_aside(), refused);
}

// The page saves after every change without waiting: overlapping saves take turns, and the
// list of the last call is the one that stays.
TEST_F(HistoryTest, OverlappingSavesKeepTheLastList) {
  constexpr int kSaves = 1000;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kSaves; ++i) {
    json list = json::array();
    for (int k = 0; k <= i % 50; ++k) list.push_back({{"id", i}, {"k", k}});
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    ASSERT_TRUE(commands::dispatch_command(state, "save_history", {{"entries", list}},
                                           [promise](bool ok, std::string payload) {
                                             promise->set_value({ok, std::move(payload)});
                                           }));
  }
  for (auto& a : answers) EXPECT_EQ(a.get(), (Answer{true, "null"}));
  json last = json::array();
  for (int k = 0; k <= (kSaves - 1) % 50; ++k) last.push_back({{"id", kSaves - 1}, {"k", k}});
  EXPECT_EQ(testing::read_file(file()), json_text::pretty(last));
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
}

// A process killed in the middle of a save leaves the old file or the new one, never a
// mixture, an empty file or a partial one.
TEST_F(HistoryTest, KilledMidSaveLeavesAWholeFile) {
  auto list_of = [](char fill) {
    json list = json::array();
    for (int i = 0; i < 500; ++i) list.push_back({{"id", i}, {"prompt", std::string(200, fill)}});
    return list;
  };
  const json a = list_of('a'), b = list_of('b');
  ASSERT_TRUE(storage::save_history(*state, a, 0));
  const std::string text_a = testing::read_file(file()), text_b = json_text::pretty(b);

  std::mt19937 random(42);
  for (int round = 0; round < 30; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)storage::save_history(*state, i % 2 ? a : b, 0);
    }
    // Saves take some tens of milliseconds (most of it flushing to disk).
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + random() % 150000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text = testing::read_file(file());
    EXPECT_TRUE(text == text_a || text == text_b)
        << "round " << round << ": " << text.size() << " bytes";
  }
  EXPECT_EQ(load().ok, true);
  // What the killed saves left is cleared by the next one.
  ASSERT_TRUE(storage::save_history(*state, a, 0));
  EXPECT_EQ(config_files(), std::vector<std::string>{"history.json"});
}

}  // namespace
}  // namespace trevane
