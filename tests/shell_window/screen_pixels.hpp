#pragma once
// The X screen's pixels, read through shared memory so that one reading costs about a
// millisecond: for window tests and benchmarks that look at what reached the screen.
#include <cstdint>
#include <string>
#include <vector>

// Xlib's types, without its macros (Success, Status, None) that clash with other headers.
typedef struct _XDisplay Display;
struct _XImage;

namespace trevane::testing {

// One reading of the whole screen, 0xRRGGBB per pixel, row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

class ScreenSampler {
 public:
  explicit ScreenSampler(const std::string& display);
  ~ScreenSampler();
  ScreenSampler(const ScreenSampler&) = delete;
  ScreenSampler& operator=(const ScreenSampler&) = delete;

  // False when the display cannot be opened or has no MIT-SHM.
  bool ok() const { return image_ != nullptr; }
  // The whole screen now.
  Pixels grab();
  // The whole screen now, into `into`, whose storage is used again: a watch that reads the
  // screen many times a second allocates nothing.
  void grab(Pixels& into);
  // The screen now, every second pixel of every second row (text still changes many of them).
  std::vector<uint32_t> sample();

 private:
  void read();

  Display* display_ = nullptr;
  _XImage* image_ = nullptr;
  struct Shm;
  Shm* shm_ = nullptr;
  int width_ = 0, height_ = 0;
};

// Pixels that differ visibly (by more than 2 in some channel) between two readings of one size.
size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace trevane::testing
