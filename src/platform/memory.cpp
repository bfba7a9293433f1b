#include "platform/memory.hpp"

#include <malloc.h>

namespace trevane::platform {

void return_free_memory() {
  ::malloc_trim(0);
}

}  // namespace trevane::platform
