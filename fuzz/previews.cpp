// Fuzzes the previews of the user's files: any bytes, named as a video and as a still, through
// the same decoders, bounds and deadline the file server uses.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "file_server/previews.hpp"
#include "media/picture_decoder.hpp"

namespace {

// The input as a file of its own, as the server hands one over: a descriptor read with pread.
int file_of(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("fuzz-preview", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) __builtin_trap();
    done += size_t(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  trevane::media::quiet_decoder_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = file_of(data, size);
  const trevane::file_server::PreviewRequest request{64, 64, 0.5};
  for (const char* path : {"/fuzz/clip.mp4", "/fuzz/still.png"}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto preview = trevane::file_server::make_preview(fd, path, request, deadline);
    // An answer is always a whole picture of a known type.
    if (preview && (preview->bytes.empty() || (preview->content_type != "image/jpeg" &&
                                               preview->content_type != "image/png")))
      __builtin_trap();
  }
  ::close(fd);
  return 0;
}
