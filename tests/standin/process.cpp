/*
 * Starts child programs with posix_spawn and collects their exit codes, in two ways. run_process
 * blocks its caller while it gathers the child's output, and can list the pid in a registry so
 * that another thread can signal it. start_detached discards the output and leaves the waiting to
 * a background thread. Both share one spawn routine, and each child started is waited for, so none
 * stays behind as a zombie.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace trevane::standin {
namespace {

struct Spawned {
  pid_t pid = -1;
  int output_fd = -1;  // read end of the output pipe, or -1
};

Result<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return fail("no program to run");
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of programs started by other threads; a stray copy of the
  // write end would hold back the end of output.
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    // Both output streams share one pipe, so error messages arrive among the normal output.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Sockets and the database must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The service blocks its stop signals and ignores SIGPIPE; children get the defaults back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and default signals set above take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH when the name has no slash, so plain "ffmpeg" works. Errors come back as the
  // return value, not through errno.
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or reading would never reach the end of output.
  if (capture) close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) close(pipe_fds[0]);
    return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  return Spawned{pid, capture ? pipe_fds[0] : -1};
}

// An exit status of 3 gives 3; death by a signal or a failed wait gives -1. An interrupted wait is
// retried.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void ChildRegistry::add(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.insert(pid);
}

void ChildRegistry::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.erase(pid);
}

// Only sends the signal: pids stay listed until the thread running each child removes them.
void ChildRegistry::terminate_all() {
  std::lock_guard lock(mutex_);
  for (pid_t pid : pids_) kill(pid, SIGTERM);
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, ChildRegistry* registry) {
  auto child = spawn(argv, true);
  if (!child) return fail(child.error());
  if (registry) registry->add(child->pid);
  ProcessOutput result;
  char buffer[8192];
  // Output is drained before the wait, because a child facing a full pipe would block and never
  // exit.
  for (;;) {
    ssize_t n = read(child->output_fd, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child->output_fd);
  // Until it is waited for, the pid cannot be reused, so it is safe to signal up to here.
  if (registry) registry->remove(child->pid);
  result.exit_code = wait_for(child->pid);
  return result;
}

// on_exit runs on the background thread, possibly after the caller has returned, so whatever it
// uses must live that long. It is not called when the program cannot be started; that error is
// returned instead.
Result<void> start_detached(const std::vector<std::string>& argv,
                            std::function<void(int exit_code)> on_exit) {
  auto child = spawn(argv, false);
  if (!child) return fail(child.error());
  std::thread([pid = child->pid, on_exit = std::move(on_exit)] {
    int code = wait_for(pid);
    if (on_exit) on_exit(code);
  }).detach();
  return {};
}

}  // namespace trevane::standin
