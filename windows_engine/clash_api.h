#pragma once

#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/runtime/subscription.h"
#include "windows_engine/clash_totals.h"

namespace qox::core {

// What the tunnel engine asks of sing-box's local control API.
class ClashApi {
 public:
  virtual ~ClashApi();

  // Whether the control API answers; never fails.
  virtual QCoro::Task<bool> isUp() = 0;
  // Bytes received and sent since sing-box started.
  virtual QCoro::Task<ClashTotals> totals() = 0;
  // Chooses the tag in the configuration's main selector "qox".
  virtual QCoro::Task<> select(std::string tag) = 0;
  // Holds a connection to the control API open, asking nothing, and calls `ended` once, later
  // on this thread, when the connection ends or cannot be made. sing-box's connections end
  // with it, so the end is the moment to look whether it still runs; while it runs, nothing
  // happens at all. Cancelling the subscription closes the connection without a call.
  virtual Subscription watch(std::function<void()> ended) = 0;
};

}  // namespace qox::core
