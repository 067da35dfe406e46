#pragma once

#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/runtime/time.h"

namespace qox::app {

// The reconnect-after-update marker: set by the update code just before an install that ends a
// connected tunnel, taken once by start-up.
class ReconnectMarker {
 public:
  virtual ~ReconnectMarker() = default;

  // Sets the marker. With `replacing` (the build being replaced) the time it was set, `at`,
  // must be given too (std::invalid_argument otherwise); without, the marker carries neither
  // and reconnects at the next start however late it comes. Fails when the store fails.
  virtual QCoro::Task<> set(std::optional<std::int64_t> replacing = std::nullopt,
                            std::optional<core::WallTime> at = std::nullopt) = 0;
  // Clears the marker and answers whether the tunnel must be brought back.
  virtual QCoro::Task<bool> take(int build, core::WallTime now) = 0;
  // Takes the marker when it was set during this run; otherwise does nothing. Fails when the
  // preferences store fails.
  virtual QCoro::Task<> drop() = 0;
};

}  // namespace qox::app
