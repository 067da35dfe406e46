#pragma once

#include <utility>

#include "app/container/state.h"

namespace qox::app {

// The watchdog holds a broken tunnel up. Raised and lowered by the watchdog only.
class WatchdogHoldingNotifier {
 public:
  const State<bool>& state() const { return _state; }
  bool holding() const { return _state.get(); }
  [[nodiscard]] core::Subscription listen(State<bool>::Listener listener, bool now = false) {
    return _state.listen(std::move(listener), now);
  }

  // Changes the flag only when the value differs; no one hears of an equal value.
  void set(bool value) { _state.set(value); }

 private:
  State<bool> _state{false};
};

}  // namespace qox::app
