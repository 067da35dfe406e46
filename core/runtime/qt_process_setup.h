#pragma once

#include <QtGlobal>

namespace qox::core {

// Process-wide Qt settings that must be made before the application object exists.
//
// On Windows the mingw-w64 runtime keeps thread-local variables in emulated storage, and when a
// thread ends it can free that storage before it runs the destructors of what lies there. Qt's
// regular expression JIT keeps each thread's stack in such a variable, so a pool thread that
// matched a pattern and then expired would free a stale pointer (heap corruption, and the
// process then hangs at exit on the lock that thread held). The interpreter keeps no
// per-thread state; our patterns are short and run on short texts.
inline void prepareQtProcess() {
#ifdef Q_OS_WIN
  qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

}  // namespace qox::core
