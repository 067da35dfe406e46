#pragma once

#include <cstdint>
#include <string>

#include <qcoro/qcorotask.h>

namespace qox::core {

// The running totals of the engine's traffic since it started, in bytes.
struct ClashTotals {
  std::int64_t down = 0;
  std::int64_t up = 0;

  bool operator==(const ClashTotals&) const = default;
};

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
