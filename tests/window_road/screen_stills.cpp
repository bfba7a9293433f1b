#include "screen_stills.hpp"

#include <fstream>

namespace trevane::testing {

StillWatch::StillWatch(const std::string& display, std::chrono::milliseconds threshold)
    : screen_(display), threshold_(threshold) {
  if (screen_.ok()) thread_ = std::thread([this] { run(); });
}

StillWatch::~StillWatch() {
  stop();
}

std::vector<ScreenStill> StillWatch::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return stills_;
}

void StillWatch::run() {
  using clock = std::chrono::steady_clock;
  const auto ms = [](clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
  };
  // A picture was on the screen at most from the last reading of the one before it (`before`)
  // to the first reading of the next one: a late reading stretches that bound, as it should.
  Pixels current, before, now;
  screen_.grab(current);
  auto current_last_at = clock::now();
  before = current;
  auto before_at = current_last_at;
  auto last_after_at = before_at;
  while (!stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    screen_.grab(now);
    const auto now_at = clock::now();
    if (now.rgb == current.rgb) {
      current_last_at = now_at;
      continue;
    }
    if (now_at - before_at >= threshold_) {
      // Stretches that touch are kept as one, from the first's `before` to the last's `after`.
      if (!stills_.empty() && before_at <= last_after_at) {
        stills_.back().after = now;
        stills_.back().longest += ms(now_at - last_after_at);
      } else {
        stills_.push_back({before, now, ms(now_at - before_at)});
      }
      last_after_at = now_at;
    }
    std::swap(before, current);
    std::swap(current, now);
    before_at = current_last_at;
    current_last_at = now_at;
  }
}

bool write_ppm(const Pixels& pixels, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << pixels.width << ' ' << pixels.height << "\n255\n";
  for (const uint32_t rgb : pixels.rgb) {
    const char bytes[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                           static_cast<char>(rgb)};
    out.write(bytes, 3);
  }
  return static_cast<bool>(out);
}

}  // namespace trevane::testing
