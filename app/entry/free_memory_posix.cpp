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

}  // namespace qox::app
