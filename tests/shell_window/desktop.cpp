/*
 * Starts child processes with posix_spawn and builds on that a throwaway X server and session bus
 * with one temporary folder. The two daemons are started in turn: each writes its address into a
 * pipe, and the constructor reads that line before it goes on. The strings gathered this way feed
 * env(), which makes the environment that a test hands to Process. A program or daemon that does
 * not start is reported through error(), so callers check that first.
 */
#include "desktop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace trevane::testing {
namespace {

using namespace std::chrono_literals;

// The new process's id, or -1 with the reason in `error` (exec failures included) when it could
// not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd,
            int keep_fd = -1, int* error = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so a log opened with O_CLOEXEC still reaches the
  // child as 1 and 2.
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  (void)keep_fd;  // inherited as is: it is opened without close-on-exec
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  if (failed != 0) pid = -1;
  if (error) *error = failed;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// Reads one line that a starting daemon writes to `fd` when it is ready.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Without this a silent daemon would hold read() past the deadline.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      // End of input comes once every write end is closed. What was read so far is returned, and
      // empty means that nothing came.
      break;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return line;
}

// Asks with SIGTERM, polls 200 times 10 ms apart, about 2 seconds, and then uses SIGKILL. Either
// way the child is reaped and the caller's pid becomes -1, so a second call does nothing.
void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& log) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : env) pairs.push_back(k + "=" + v);
  // O_APPEND lets several processes of one test share a log without writing over each other. The
  // child has its own copies, so this descriptor is closed right after the start.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int failed = 0;
  pid_ = spawn(argv, pairs, fd, -1, &failed);
  if (fd >= 0) close(fd);
  if (pid_ <= 0) error_ = argv.at(0) + ": " + std::strerror(failed);
}

Process::~Process() {
  stop();
}

// Polls every 20 ms and looks once before it checks the deadline, so wait(0ms) asks whether the
// process has ended by now. The result is handed out once: after reaping, later calls return
// nullopt. An exit with 3 gives 3, an end by SIGKILL gives -9.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// The reaped_ check matters because the system may give a reaped id to another process, which
// end() would then signal.
void Process::stop() {
  if (pid_ <= 0 || reaped_) return;
  end(pid_);
  reaped_ = true;
}

Desktop::Desktop() {
  char pattern[] = "/tmp/trevane-desktop-XXXXXX";
  dir_ = mkdtemp(pattern);
  int display_pipe[2], bus_pipe[2];
  if (pipe(display_pipe) != 0 || pipe(bus_pipe) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Both daemons inherit this one open file and so share its write position, which keeps their
  // lines from overwriting each other.
  const int log = open((dir_ / "daemons.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // The write ends are inherited by the daemons; the read ends are not.
  fcntl(display_pipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(bus_pipe[0], F_SETFD, FD_CLOEXEC);
  // With -displayfd the server picks a free display number and writes it to the pipe, so desktops
  // running side by side do not collide.
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                 "1400x1000x24", "-nolisten", "tcp"},
                current_env(), log);
  // Once this copy is gone, read_line sees end of input if Xvfb exits before it has written a
  // number.
  close(display_pipe[1]);
  const std::string number = read_line(display_pipe[0], wait_scaled(20s));
  close(display_pipe[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start";
    close(bus_pipe[0]);
    close(bus_pipe[1]);
    return;
  }
  display_ = ":" + number;
  // A client must get in too before the desktop counts as started; when none can, the server's
  // own words say why.
  bool reachable = false;
  for (const auto deadline = std::chrono::steady_clock::now() + wait_scaled(10s);
       !reachable && std::chrono::steady_clock::now() < deadline;) {
    if (Display* x = XOpenDisplay(display_.c_str())) {
      XCloseDisplay(x);
      reachable = true;
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  if (!reachable) {
    std::ifstream said(dir_ / "daemons.log");
    error_ = "Xvfb on " + display_ +
             " takes no clients: " + std::string(std::istreambuf_iterator<char>(said), {});
    close(bus_pipe[0]);
    close(bus_pipe[1]);
    if (log >= 0) close(log);
    return;
  }
  // --nofork keeps the daemon under the id that spawn() returned, which is the one end() signals.
  bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                "--print-address=" + std::to_string(bus_pipe[1])},
               current_env(), log);
  close(bus_pipe[1]);
  bus_address_ = read_line(bus_pipe[0], wait_scaled(20s));
  close(bus_pipe[0]);
  if (log >= 0) close(log);
  if (bus_address_.empty()) error_ = "the session bus did not start";
}

// The daemons go before the folder that holds their log. The error_code overload keeps a failed
// removal from throwing out of the destructor.
Desktop::~Desktop() {
  end(bus_);
  end(xvfb_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Starts from nothing and passes on only those listed variables that are set, so the user's other
// settings do not leak into a test.
std::map<std::string, std::string> Desktop::env(const std::filesystem::path& home) const {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "LANG", "TREVANE_BUILD_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["XDG_RUNTIME_DIR"] = dir_.string();
  env["DISPLAY"] = display_;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  env["NO_AT_BRIDGE"] = "1";  // no accessibility bus daemons left behind
  return env;
}

bool Desktop::screenshot(const std::filesystem::path& png) const {
  const std::string command =
      "DISPLAY=" + display_ + " import -window root '" + png.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(png);
}

int colour_count(const std::filesystem::path& png) {
  return std::atoi(capture("identify -format %k '" + png.string() + "' 2>/dev/null").c_str());
}

// Unset, zero, negative or non-numeric text falls back to the build's constant, as atof yields 0
// for text without a number.
double wait_scale() {
  const char* text = std::getenv("TREVANE_TEST_WAIT_SCALE");
  const double scale = text ? std::atof(text) : 0;
  return scale > 0 ? scale : TREVANE_TEST_WAIT_SCALE;
}

std::chrono::milliseconds wait_scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(limit.count()) * wait_scale()));
}

std::filesystem::path build_dir() {
  const char* dir = std::getenv("TREVANE_BUILD_DIR");
  return dir ? dir : ".";
}

}  // namespace trevane::testing
