#pragma once

namespace qox::app {

// Hands the pages the memory allocator holds free back to the system (glibc keeps the holes a
// freed burst leaves in its heaps; the Windows heap gives them back itself, so there it does
// nothing).
void returnFreeMemoryToSystem();

}  // namespace qox::app
