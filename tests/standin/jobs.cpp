/*
 * Worker threads take jobs from one queue in the order they were submitted, sit out an injected
 * delay, render with FFmpeg and record the outcome in the store. The mutex guards the queue and
 * the stopping flag, and is not held while a job renders. Shutdown sets the flag, wakes the
 * workers, signals the FFmpeg children and joins the threads. A job caught by it gets no outcome
 * recorded.
 */
#include "jobs.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <system_error>

#include "renderer.hpp"

namespace trevane::standin {
namespace {

std::int64_t now() {
  return std::int64_t(std::time(nullptr));
}

// The last non-empty line of FFmpeg's output names what went wrong.
std::string last_line(std::string_view output) {
  // Trailing line ends go first, so "a\nbad input\n\n" gives "bad input" and not an empty line.
  // The result is cut to 300 bytes.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
    output.remove_suffix(1);
  auto at = output.find_last_of('\n');
  std::string_view line = at == output.npos ? output : output.substr(at + 1);
  return std::string(line.substr(0, 300));
}

// A missing key and a value that is not a string both read as empty text.
std::string text_field(const nlohmann::json& input, const char* key) {
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

JobRunner::JobRunner(Store& store, JobPaths paths, std::string ffmpeg, int workers)
    : store_(store), paths_(std::move(paths)), ffmpeg_(std::move(ffmpeg)) {
  // Threads start in the constructor body, once the mutex, queue and flag they use have been
  // built.
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

JobRunner::~JobRunner() {
  shutdown();
}

void JobRunner::submit(Job job, JobFault fault) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), fault});
  }
  wake_.notify_one();
}

void JobRunner::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // A second call finds the flag set and no workers left, so the destructor may follow an
    // explicit shutdown.
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  children_.terminate_all();
  // Joined without the mutex, because a worker needs it to see the flag and leave.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void JobRunner::work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      // The condition is checked under the lock before sleeping, so a job queued while every
      // worker was busy is still found.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is read, so a shutdown leaves waiting jobs unstarted.
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    run(item);
  }
}

void JobRunner::run(const Item& item) {
  if (item.fault.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait returns the flag's value: true means a shutdown began during the pause, and the job
    // is left unrecorded.
    if (wake_.wait_for(lock, item.fault.delay, [this] { return stopping_; })) return;
  }
  Result<std::string> video =
      item.fault.fail ? fail("Rendering failed (injected fault)") : render(item.job);
  {
    // A job cut short by a shutdown is left to the next start, which fails it.
    std::lock_guard lock(mutex_);
    // Checked after rendering because an FFmpeg stopped by the shutdown looks just like a failed
    // render.
    if (stopping_) return;
  }
  auto recorded = video ? store_.complete_job(item.job.id, *video, now())
                        : store_.fail_job(item.job.id, video.error(), now());
  (void)recorded;  // a database failure leaves the job processing until the next start
}

Result<std::string> JobRunner::render(const Job& job) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  auto input = nlohmann::json::parse(job.input, nullptr, false);
  if (input.is_discarded()) return fail("Rendering failed: unreadable job");
  std::string name = job.id + ".mp4";
  auto output = paths_.videos / name;
  // FFmpeg writes under a temporary name in the same folder, so the final name appears only by a
  // rename, once the render has succeeded.
  auto partial = paths_.videos / (name + ".part");
  std::vector<std::string> command;
  if (job.kind == JobKind::generation) {
    auto size = transition_size(text_field(input, "aspect_ratio"));
    // Any duration other than "10" renders five seconds.
    int seconds = text_field(input, "duration") == "10" ? 10 : 5;
    if (!size) return fail("Rendering failed: unsupported aspect ratio");
    command = transition_command(ffmpeg_, paths_.frames / text_field(input, "first_frame"),
                                 paths_.frames / text_field(input, "last_frame"), seconds, *size,
                                 partial);
  } else {
    auto long_side = upscale_long_side(text_field(input, "target"));
    if (!long_side) return fail("Upscale failed: unsupported target");
    command =
        upscale_command(ffmpeg_, paths_.videos / text_field(input, "video"), *long_side, partial);
  }
  // Registering the child in children_ lets shutdown signal it while this thread is blocked
  // reading its output.
  auto ran = run_process(command, &children_);
  std::error_code ec;
  if (!ran) return fail("Rendering failed: " + ran.error());
  // A child killed by a signal reports -1, so it lands here too and its partial file is removed.
  if (ran->exit_code != 0) {
    std::filesystem::remove(partial, ec);
    return fail("Rendering failed: " + last_line(ran->output));
  }
  std::filesystem::rename(partial, output, ec);
  if (ec) return fail("Rendering failed: " + ec.message());
  return name;
}

}  // namespace trevane::standin
