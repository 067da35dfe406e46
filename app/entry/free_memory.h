#pragma once

namespace qox::app {

// Hands the pages the memory allocator holds free back to the system (glibc keeps the holes a
// freed burst leaves in its heaps; the Windows heap gives them back itself, so there it does
// nothing).
void returnFreeMemoryToSystem();

// Has the allocator give back the free memory at the top of each of its heaps once a large
// block there is freed, instead of keeping up to 256 KiB of it in each: glibc gives every
// thread that allocates a heap of its own, and returnFreeMemoryToSystem never trims those
// heaps' tops. Called once, at the start (does nothing where the allocator is not glibc's).
void keepAllocatorHeapsTight();

}  // namespace qox::app
