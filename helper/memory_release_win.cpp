#include <malloc.h>

#include "helper/memory_release.h"

namespace qox::helper {

// The process heap maps large blocks on their own and releases them when freed.
void tuneAllocator() {}

void releaseFreeMemory() { _heapmin(); }

}  // namespace qox::helper
