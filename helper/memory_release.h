#pragma once

// The helper is a long-lived service that now and then reads a client's file of up to a few
// MiB, in whichever of its threads serves the request: what such a request allocated goes back
// to the system once it is done, so a flood of large requests leaves nothing resident behind.
namespace qox::helper {

// Called once at start-up: large buffers come straight from the system and return to it when
// freed (Linux: a fixed allocation threshold instead of one that grows with the largest buffer
// freed).
void tuneAllocator();

// Hands freed memory of every thread's heap back to the system; after a request that read a
// client's file.
void releaseFreeMemory();

}  // namespace qox::helper
