#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "core/runtime/event_stream.h"

namespace qox::app {

// What the app knows of the device's network: online at all, a link outside the tunnel, and
// the kind of network ("mobile", "wifi", "other", or "none" while offline). The streams carry
// each real change, delivered after the step that made it.
class NetworkMonitor {
 public:
  virtual ~NetworkMonitor();

  virtual bool isOnline() const = 0;
  virtual bool linkUp() const = 0;
  virtual std::string networkType() const = 0;

  virtual core::EventStream<bool>& online() = 0;
  virtual core::EventStream<std::string>& networkTypes() = 0;
  virtual core::EventStream<bool>& linkChanges() = 0;

  // Asks once and applies the answer; gives isOnline. Errors reach the caller.
  virtual QCoro::Task<bool> check() = 0;
};

}  // namespace qox::app
