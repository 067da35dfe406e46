#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/network/connectivity_result.h"
#include "core/runtime/subscription.h"

namespace qox::app {

// Where the app learns which links the device has: once on request, and on every change.
class ConnectivitySource {
 public:
  using Listener = std::function<void(const ConnectivityResults&)>;

  virtual ~ConnectivitySource();

  // The current list; may throw when the platform cannot be asked.
  virtual QCoro::Task<ConnectivityResults> check() = 0;
  // Called on the UI thread with each new list; the registration ends with the subscription.
  [[nodiscard]] virtual core::Subscription listen(Listener listener) = 0;
};

}  // namespace qox::app
