#pragma once

#include <string>

#include <qcoro/qcorotask.h>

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
};

}  // namespace qox::core
