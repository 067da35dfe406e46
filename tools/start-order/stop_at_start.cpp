// Preloaded into QOX by scripts/start-order: the process stops itself before any of the app's
// code runs, for the debugger to attach and note which of the app library's functions run.
#include <signal.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void stopAtStart() {
  if (std::getenv("QOX_STOP_AT_START")) ::raise(SIGSTOP);
}

}  // namespace
