#pragma once

#include <qcoro/qcorotask.h>

#include "core/runtime/time.h"

namespace qox::app {

// The reconnect-after-update marker: set by the update flow just before it has the helper
// install an update while the tunnel is up, taken once by start-up.
class ReconnectMarker {
 public:
  virtual ~ReconnectMarker() = default;

  // Clears the marker and answers whether the tunnel must be brought back.
  virtual QCoro::Task<bool> take(int build, core::WallTime now) = 0;
  // Takes the marker when it was set during this run; otherwise does nothing. Fails when the
  // preferences store fails.
  virtual QCoro::Task<> drop() = 0;
};

}  // namespace qox::app
