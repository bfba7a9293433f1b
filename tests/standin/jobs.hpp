#pragma once
// Runs generation and upscale jobs on a few worker threads: FFmpeg renders the video into the
// videos folder, then the store records the job completed, or failed and refunded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "store.hpp"

namespace trevane::standin {

struct JobPaths {
  std::filesystem::path frames;  // uploaded frames
  std::filesystem::path videos;  // rendered videos
};

// Injected behaviour for tests: a pause before the job starts, or a failure instead of a video.
struct JobFault {
  std::chrono::milliseconds delay{0};
  bool fail = false;
};

class JobRunner {
 public:
  JobRunner(Store& store, JobPaths paths, std::string ffmpeg, int workers);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // `job` is already recorded (and charged) in the store.
  void submit(Job job, JobFault fault);

  // Stops the running FFmpeg children and the workers; queued jobs stay "processing" in the
  // store, and the next start marks them failed.
  void shutdown();

 private:
  struct Item {
    Job job;
    JobFault fault;
  };
  void work();
  void run(const Item& item);
  Result<std::string> render(const Job& job);

  Store& store_;
  JobPaths paths_;
  std::string ffmpeg_;
  ChildRegistry children_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace trevane::standin
