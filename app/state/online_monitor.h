#pragma once

#include <qcoro/qcorotask.h>

#include "core/runtime/event_stream.h"

namespace qox::app {

// What the tunnel logic needs of the network monitor: whether the device is online now, each
// change of it, and a one-off check. The network monitor implements it.
class OnlineMonitor {
 public:
  virtual ~OnlineMonitor() = default;

  virtual bool isOnline() const = 0;
  // Each change of isOnline.
  virtual core::EventStream<bool>& online() = 0;
  // Asks the platform once, applies the answer and gives isOnline; its errors reach the caller.
  virtual QCoro::Task<bool> check() = 0;
};

}  // namespace qox::app
