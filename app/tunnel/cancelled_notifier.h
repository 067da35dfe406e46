#pragma once

#include <cstdint>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "core/engine/tunnel_status.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;

// A flag that a tunnel must not come up: the user cancelled a connect, or the start was given
// up as stalled. It falls back to false as soon as the engine reports the tunnel down; while it
// is true, a tunnel that reports connected is stopped again. A stop that fails there is
// journaled and published as a retryable connection failure, and tried again (up to three stops,
// the retry delay apart) until it succeeds, the engine reports disconnected, or the flag is
// marked or cleared anew.
class CancelledNotifier {
 public:
  static constexpr int kStopAttempts = 3;

  explicit CancelledNotifier(AppContainer& container);
  CancelledNotifier(const CancelledNotifier&) = delete;
  CancelledNotifier& operator=(const CancelledNotifier&) = delete;

  bool get() const { return _state.get(); }
  State<bool>& state() { return _state; }
  void mark();
  void clear();

 private:
  void _onStatus(const core::TunnelStatusPtr& status);
  QCoro::Task<> _retryStop();

  AppContainer& _container;
  State<bool> _state{false};
  // Raised by mark and clear: a stop retry started before either no longer counts.
  std::uint64_t _epoch = 0;
  bool _stopping = false;
  core::Subscription _statuses;
};

}  // namespace qox::app
