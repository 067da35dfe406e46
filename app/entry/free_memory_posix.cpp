#include "app/entry/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qox::app {

void returnFreeMemoryToSystem() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void keepAllocatorHeapsTight() {
#if defined(__GLIBC__)
  // No pad kept above a heap's top, and a top of 32 KiB or more given back (the defaults are
  // 128 KiB each). Blocks of 128 KiB or more are mapped on their own, as they are by default
  // until the first such block is freed.
  ::mallopt(M_TOP_PAD, 0);
  ::mallopt(M_TRIM_THRESHOLD, 32 * 1024);
#endif
}

}  // namespace qox::app
