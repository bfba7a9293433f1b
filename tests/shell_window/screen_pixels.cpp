/*
 * Reads the root window of an X display into a shared memory segment and turns it into pixel
 * values. The constructor sets up image and segment once; read() refreshes them in place, and
 * grab() and sample() copy out of them with the top byte cleared. Check ok() first, since read()
 * uses the image without testing it. One sampler holds one buffer, so its calls must not overlap.
 */
#include "screen_pixels.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace trevane::testing {

struct ScreenSampler::Shm {
  XShmSegmentInfo info{};
};

ScreenSampler::ScreenSampler(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_ || !XShmQueryExtension(display_)) return;
  const int screen = DefaultScreen(display_);
  width_ = DisplayWidth(display_, screen);
  height_ = DisplayHeight(display_, screen);
  shm_ = new Shm;
  image_ =
      XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                      ZPixmap, nullptr, &shm_->info, width_, height_);
  if (!image_) return;
  shm_->info.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * height_, IPC_CREAT | 0600);
  shm_->info.shmaddr = image_->data = static_cast<char*>(shmat(shm_->info.shmid, nullptr, 0));
  shm_->info.readOnly = False;
  XShmAttach(display_, &shm_->info);
  // The server must have attached before the segment is marked for removal below.
  XSync(display_, False);
  shmctl(shm_->info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
}

ScreenSampler::~ScreenSampler() {
  if (image_) {
    XShmDetach(display_, &shm_->info);
    XDestroyImage(image_);
    shmdt(shm_->info.shmaddr);
  }
  delete shm_;
  if (display_) XCloseDisplay(display_);
}

void ScreenSampler::read() {
  XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
}

Pixels ScreenSampler::grab() {
  Pixels out;
  grab(out);
  return out;
}

void ScreenSampler::grab(Pixels& into) {
  read();
  into.width = width_;
  into.height = height_;
  into.rgb.resize(static_cast<size_t>(width_) * height_);
  // Row by row, because bytes_per_line may be more than four bytes a pixel times the width.
  for (int y = 0; y < height_; ++y)
    std::memcpy(into.rgb.data() + static_cast<size_t>(y) * width_,
                image_->data + y * image_->bytes_per_line, sizeof(uint32_t) * width_);
  for (uint32_t& pixel : into.rgb) pixel &= 0xffffff;
}

std::vector<uint32_t> ScreenSampler::sample() {
  read();
  std::vector<uint32_t> out;
  out.reserve((width_ / 2) * (height_ / 2));
  for (int y = 0; y < height_; y += 2) {
    const auto* row = reinterpret_cast<const uint32_t*>(image_->data + y * image_->bytes_per_line);
    for (int x = 0; x < width_; x += 2) out.push_back(row[x] & 0xffffff);
  }
  return out;
}

// b must be at least as long as a. Each pixel counts by its largest channel gap: 0x102030 against
// 0x102230 is 2 apart and is not counted, against 0x102330 it is 3 and is.
size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
      most = std::max(most, std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)));
    if (most > 2) ++n;
  }
  return n;
}

}  // namespace trevane::testing
