/*
 * Runs tasks on detached threads that share one locked queue, adding a thread when the waiting
 * ones cannot cover it.
 */
#include "commands/worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace trevane::commands {
namespace {

class Pool {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // The queue already includes the new task: with one idle worker and two tasks queued, another
    // thread starts.
    if (idle_ >= queue_.size()) {
      ready_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      bool got = ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
      // Counted under the lock, so spawn() sees a woken worker as idle until it takes its task.
      --idle_;
      if (!got) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked while the task runs, so others can queue and start meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

// Never destroyed: detached workers may still run while the process exits.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

}  // namespace

void spawn_task(std::function<void()> task) {
  pool().spawn(std::move(task));
}

}  // namespace trevane::commands
