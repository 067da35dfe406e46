#include "helper/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qox::helper {

void tuneAllocator() {
#if defined(__GLIBC__)
  // Setting the thresholds fixes them: without this the allocator raises both to the size of
  // the largest mapped buffer freed, and every thread's heap then keeps the 4 MiB buffers of
  // the requests it served.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qox::helper
