#include "app/entry/free_memory.h"

namespace qox::app {

// The process heap decommits large free blocks on its own.
void returnFreeMemoryToSystem() {}

// The process heap keeps no such reserve.
void keepAllocatorHeapsTight() {}

}  // namespace qox::app
