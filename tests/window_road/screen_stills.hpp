#pragma once
// Watches the screen from a thread of its own while something moves on it (a list scrolling)
// and keeps the readings around each stretch where it may have stood still: a page that did not
// move for a while may rightly have acted there as if the motion had ended.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "screen_pixels.hpp"

namespace trevane::testing {

// A stretch where the screen may have shown one picture for the watch's threshold or longer:
// the readings either side of it, which differ from it. A stretch that begins with the watch has
// its first reading as `before`; stretches that touch are one.
struct ScreenStill {
  Pixels before, after;
  std::chrono::milliseconds longest{};  // from `before` to `after`: the stretch lasted no longer
};

class StillWatch {
 public:
  // Starts reading the screen of `display`; stretches count from `threshold`. A reading that
  // comes late (a busy machine) counts as a stretch that may have stood still.
  StillWatch(const std::string& display, std::chrono::milliseconds threshold);
  ~StillWatch();
  StillWatch(const StillWatch&) = delete;
  StillWatch& operator=(const StillWatch&) = delete;

  // False when the display cannot be read.
  bool ok() const { return screen_.ok(); }
  // Stops reading; the stretches that ended before, in order. The stretch the screen is in at
  // the stop is not among them.
  std::vector<ScreenStill> stop();

 private:
  void run();

  ScreenSampler screen_;
  std::chrono::milliseconds threshold_;
  std::atomic<bool> stopping_{false};
  std::vector<ScreenStill> stills_;
  std::thread thread_;
};

// Writes `pixels` as a binary PPM, which the image tools read as they read PNG; true on success.
bool write_ppm(const Pixels& pixels, const std::filesystem::path& file);

}  // namespace trevane::testing
