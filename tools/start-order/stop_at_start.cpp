// Given to QOX as an audit library (LD_AUDIT) by scripts/start-order: the process stops itself
// once the dynamic loader has loaded the libraries it starts with and before any of their
// constructors run, for the debugger to attach and note which of the app library's functions
// run, those of its static constructors included.
#include <link.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>

extern "C" unsigned la_version(unsigned) { return LAV_CURRENT; }

extern "C" void la_activity(uintptr_t*, unsigned flag) {
  static bool stopped = false;
  if (flag != LA_ACT_CONSISTENT || stopped || std::getenv("QOX_STOP_AT_START") == nullptr) return;
  stopped = true;
  ::raise(SIGSTOP);
}
