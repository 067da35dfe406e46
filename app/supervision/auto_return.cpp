/*
 * Reconnects a tunnel that failed by itself, through a loop of waits and tries. onStatus() arms on
 * a connected engine and calls start() when the same attempt ends in error. _schedule() then sets
 * a timer and _try() refreshes and connects, after which either _confirmBack() judges the path or
 * _schedule() waits again. Both coroutines test _alive after a suspension before they touch a
 * member, and _stopEpoch tells a try that its series was stopped.
 */
#include "app/supervision/auto_return.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/tunnel/tunnel_controller.h"
#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

using core::TunnelState;

}  // namespace

OneShotTimerFactory autoReturnTimerProvider(core::Scheduler& scheduler) {
  return [&scheduler](core::Duration delay, std::function<void()> callback) {
    return scheduler.singleShot(delay, std::move(callback));
  };
}

AutoReturn::AutoReturn(Sources sources) : _s(std::move(sources)) {}

AutoReturn::~AutoReturn() {
  *_alive = false;
  _timer.cancel();
}

void AutoReturn::onStatus(const core::TunnelStatusPtr& status) {
  if (!status) return;
  const core::WallTime now = _s.now();
  const std::uint64_t generation = _s.controller.attemptGeneration();
  switch (status->state) {
    case TunnelState::connected: {
      if (_s.startStalled.get()) {
        // The controller stops such an engine again; there is no connection to watch.
        _droppedGeneration.reset();
        return;
      }
      // Only the first connected status after a down phase counts as a new connection; one that
      // this class did not request resets the count.
      if (!_connectedSince) {
        _connectedSince = now;
        if (!_connecting) userTookOver();
      }
      stop();
      if (_s.cancelled.get()) {
        _droppedGeneration.reset();
      } else {
        _droppedGeneration = generation;
      }
      return;
    }
    case TunnelState::error:
      // The up time must be stored before _dropped(), since start() decides from it whether the
      // count begins anew.
      _wentDown(now);
      _dropped(generation);
      return;
    case TunnelState::disconnected:
      _wentDown(now);
      return;
    default:
      return;
  }
}

void AutoReturn::_wentDown(core::WallTime now) {
  if (_connectedSince) {
    const core::Duration upTime = now - *_connectedSince;
    if (!_longestUpTime || upTime > *_longestUpTime) _longestUpTime = upTime;
  }
  _connectedSince.reset();
}

void AutoReturn::_dropped(std::uint64_t generation) {
  // Taking the value out disarms the check, so a repeated error status does not start a second
  // series. An empty value differs from every generation and ends here too.
  const auto dropped = std::exchange(_droppedGeneration, std::nullopt);
  if (dropped != generation || _active) return;
  _s.journal.warn("auto-return: the tunnel stopped by itself");
  // Started before the flag goes up: the flag's listener then finds the return active and
  // does not start it a second time.
  start();
  _s.gaveUp.set(true);
}

void AutoReturn::start() {
  _timer.cancel();
  // A connection that held 900 s or longer clears the count; after one of 600 s the count stays as
  // it was.
  if (_longestUpTime && *_longestUpTime >= kResetUpTime) _tries = 0;
  _longestUpTime.reset();
  _active = true;
  _schedule();
}

void AutoReturn::_schedule() {
  _userActionsSeen = _s.controller.userActions();
  if (_networkCameBack) {
    _networkCameBack = false;
    _s.journal.info("auto-return: the network came back, trying at once");
    // On the next turn: the statuses the engine published while the last try ended reach the
    // shown state first, so that the try does not judge the tunnel by a stale one.
    _s.scheduler.post([this, alive = std::weak_ptr<bool>(_alive)] {
      const auto token = alive.lock();
      if (token && *token) _startTry();
    });
    return;
  }
  _waitingOffline = !_s.monitor.linkUp();
  const core::Duration wait = _waitingOffline ? kOfflineWait : _nextWait();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  _s.journal.info("auto-return: next try in " + std::to_string(seconds) + " s");
  _timer.cancel();
  _timer = _s.timer(wait, [this] { _startTry(); });
}

core::Duration AutoReturn::_nextWait() const {
  // With 0, 1 and 4 tries the wait is 30, 60 and 480 s; 5 tries would give 960 s, which is cut to
  // 600 s. The clamp keeps the shift small however long the series gets.
  const int doublings = std::clamp(_tries, 0, kMaxDoublings);
  return std::min(kBaseWait * (std::int64_t{1} << doublings), kMaxWait);
}

void AutoReturn::_startTry() { _try(); }

QCoro::Task<> AutoReturn::_try() {
  const auto alive = _alive;
  // With no timer during the try, linkBack() notes a returning network in _networkCameBack, and
  // the next _schedule() tries at once instead of waiting.
  _timer = core::Timer();
  if (!_active) co_return;
  if (_userActed()) co_return;
  if (!_idle()) {
    stop();
    co_return;
  }
  // Counted before the outcome is known, so a failed first try is followed by a wait of 60 s, not
  // 30 s.
  ++_tries;
  _lastTry = _s.now();
  const std::uint64_t epoch = _stopEpoch;

  std::exception_ptr failure;
  try {
    try {
      co_await _s.refreshCatalog(kRefreshBudget);
      if (!*alive) co_return;
      co_await _s.snapshotCaughtUp();
    } catch (...) {
      // The try connects with the catalog it has.
    }
    if (!*alive) co_return;
    // During the refresh the series may have been stopped, or stopped and started afresh; the
    // epoch then differs and this try leaves the newer series alone.
    if (epoch != _stopEpoch || _userActed()) co_return;
    if (_idle()) {
      // While this is set, a connected status does not reset the count. The error is kept aside so
      // that the flag is lowered after a failure too, but only once the lifetime test has passed.
      _connecting = true;
      std::exception_ptr connectError;
      try {
        co_await _s.controller.connect(false);
      } catch (...) {
        connectError = std::current_exception();
      }
      if (!*alive) co_return;
      _connecting = false;
      if (connectError) std::rethrow_exception(connectError);
    }
    if (_shownIs(TunnelState::connected)) {
      co_await _confirmBack();
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) _s.journal.warn("auto-return: " + core::errorText(failure));
  if (_active) {
    _s.gaveUp.set(true);
    _schedule();
  }
}

// More than a query: when the user has acted since the last _schedule(), it also ends the series
// and resets the count.
bool AutoReturn::_userActed() {
  if (_s.controller.userActions() == _userActionsSeen) return false;
  stop();
  userTookOver();
  return true;
}

QCoro::Task<> AutoReturn::_confirmBack() {
  const auto alive = _alive;
  // Read before the probe suspends, so that a user action during the probe shows as a difference
  // afterwards.
  const std::uint64_t userActions = _s.controller.userActions();
  const std::string tag = _s.judgedTag();
  const ServerProbeContext context = _s.probeContext();
  const core::PathHealthReport report = co_await _s.probeExits(tag, true);
  if (!*alive) co_return;
  stop();
  if (_s.controller.userActions() != userActions) {
    _s.clearAlert();
    userTookOver();
    co_return;
  }
  const std::string tries = std::to_string(_tries);
  if (_shownIs(TunnelState::error)) {
    _s.journal.warn("auto-return: tunnel dropped after " + tries + " tries");
    start();
    _s.gaveUp.set(true);
    co_return;
  }
  if (!_shownIs(TunnelState::connected)) {
    _s.clearAlert();
    userTookOver();
    co_return;
  }
  _s.observe(report, tag, context);
  using core::PathHealth;
  if (report.health == PathHealth::healthy || report.health == PathHealth::degraded) {
    _s.journal.info("auto-return: back after " + tries + " tries via " + report.text());
    // Only a working path clears the count here; after the other verdicts a drop soon afterwards
    // goes on with the longer waits.
    _tries = 0;
  } else if (report.exits == core::ExitsVerdict::allDead) {
    _s.journal.warn("auto-return: connected after " + tries + " tries, no exit answers");
  } else {
    _s.journal.warn("auto-return: connected after " + tries + " tries, path " + report.text());
  }
}

// Leaves _tries alone, so a caller that wants a fresh count also calls userTookOver(). The new
// epoch ends a try that is still refreshing.
void AutoReturn::stop() {
  _timer.cancel();
  _timer = core::Timer();
  const auto engine = _s.engineStatus();
  const bool engineConnected = engine && engine->state == TunnelState::connected;
  if (_active && !engineConnected) _s.clearAlert();
  _active = false;
  _networkCameBack = false;
  ++_stopEpoch;
}

void AutoReturn::linkBack() {
  const bool wasWaiting = _active && _waitingOffline;
  if (wasWaiting) _tries = 0;
  _waitingOffline = false;
  const bool timerRuns = _timer.active();
  if (_active && !timerRuns) _networkCameBack = true;
  // With an offline wait running and the last try 10 s ago, it is too early to try at once, so the
  // 600 s wait gives way to one of 30 s, the count being 0 again. From 30 s on, the try runs now.
  if (!_lastTry || _s.now() - *_lastTry >= kMinTryAge) {
    tryNow();
  } else if (wasWaiting && timerRuns) {
    _timer.cancel();
    _schedule();
  }
}

void AutoReturn::tryNow() {
  if (!_active || _connecting || !_timer.active()) return;
  _timer.cancel();
  _timer = core::Timer();
  _startTry();
}

void AutoReturn::provenBack() {
  // Ignored during a series, so that its waits keep growing.
  if (!_active) _tries = 0;
}

void AutoReturn::userTookOver() { _tries = 0; }

// Unlike stop(), this neither asks for the engine status nor takes the notice away.
void AutoReturn::dispose() {
  _timer.cancel();
  _timer = core::Timer();
  _active = false;
  ++_stopEpoch;
}

bool AutoReturn::_idle() const {
  return _shownIs(TunnelState::disconnected) || _shownIs(TunnelState::error);
}

bool AutoReturn::_shownIs(TunnelState state) const {
  const auto& shown = _s.tunnelState.get();
  return shown && shown->state == state;
}

}  // namespace qox::app
