#pragma once
// A private desktop for window tests: an Xvfb display and a session bus of their own, and the
// processes started on them. Everything started here is ended, by its own id, at teardown.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trevane::testing {

class Process {
 public:
  // Starts `argv` with `env` (the whole environment); standard output and error go to `log`.
  // When it cannot be started, error() says which program and why.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // "<program>: <reason>" when the program could not be started; empty when it was.
  const std::string& error() const { return error_; }
  // The exit code, or nullopt if it has not ended within `timeout` (or ended by a signal: -signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string error_;
};

class Desktop {
 public:
  Desktop();  // starts Xvfb and a session bus
  ~Desktop();

  // Why the desktop could not start; empty when it runs.
  const std::string& error() const { return error_; }

  // The environment for a program shown on this desktop, with its own home folders in `home`.
  std::map<std::string, std::string> env(const std::filesystem::path& home) const;
  const std::string& display() const { return display_; }
  // A screenshot of the whole screen (ImageMagick), saved to `png`; true on success.
  bool screenshot(const std::filesystem::path& png) const;

 private:
  std::string error_;
  std::filesystem::path dir_;
  std::string display_;
  std::string bus_address_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
};

// The number of distinct colours in an image file (ImageMagick), 0 when it cannot be read.
int colour_count(const std::filesystem::path& png);

// The build's folder (set by CTest for every test).
std::filesystem::path build_dir();

// The factor by which the window tests' waits are longer, so that a busy machine can be given
// more time: TREVANE_TEST_WAIT_SCALE from the environment, else the build's (the same CMake
// variable scales the tests' time limits). A wait still ends as soon as what it waits for
// happens.
double wait_scale();

// `limit` times wait_scale().
std::chrono::milliseconds wait_scaled(std::chrono::milliseconds limit);

}  // namespace trevane::testing
