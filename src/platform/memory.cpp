#include "platform/memory.hpp"

#include <malloc.h>

// Under a sanitizer the heap is the sanitizer's own: glibc's allocator holds nothing to hand back,
// and trimming it would only set it up, from whichever threads call first at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TREVANE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TREVANE_SANITIZER_HEAP 1
#endif
#endif

namespace trevane::platform {

void return_free_memory() {
#ifndef TREVANE_SANITIZER_HEAP
  ::malloc_trim(0);
#endif
}

}  // namespace trevane::platform
