#pragma once
// The process's heap.

namespace trevane::platform {

// Hands the allocator's free memory back to the system, from every thread's heap: after a burst
// of short-lived buffers (a decode) that the allocator would otherwise keep for the next one.
// Does nothing under a sanitizer, whose heap is its own.
void return_free_memory();

}  // namespace trevane::platform
