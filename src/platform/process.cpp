#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace trevane::platform {
namespace {

struct Pipe {
  UniqueFd read, write;
};

// Close-on-exec, so that pipes of one child never leak into another started at the same
// time from a different thread (which would keep our reads from ever seeing the end).
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The child starts with default signal handling and nothing blocked, whatever this
    // process has set up for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Returns the child's pid, or the error number.
  Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    bool search = program.find('/') == std::string::npos;
    int rc =
        search ? posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Reads both pipes until both are closed. Polling both keeps a child that fills one pipe
// while we wait on the other from blocking forever.
void drain(int out_fd, std::string& out, int err_fd, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer;
  int open = 2;
  while (open > 0) {
    int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), size_t(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
      }
    }
  }
}

}  // namespace

Result<ProcessOutput> run_program(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err->write.get(), STDERR_FILENO);
  auto pid = setup.spawn(program, arguments);
  out->write.reset();
  err->write.reset();
  if (!pid) return fail(pid.error());

  ProcessOutput result;
  drain(out->read.get(), result.stdout_bytes, err->read.get(), result.stderr_bytes);
  result.exit_code = wait_for(*pid);
  return result;
}

Result<void> start_program(const std::string& program, const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  auto pid = setup.spawn(program, arguments);
  if (!pid) return fail(pid.error());
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

void ignore_file_size_signal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace trevane::platform
