/*
 * Refreshes a legacyPending subscription from two triggers: the timer and the monitor's online
 * event. Snapshots arm or cancel the timer. Each trigger checks what the other takes for granted:
 * a tick checks that the device is online, an online event checks the phase.
 */
#include "app/subscription/legacy_recheck.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <string>
#include <utility>

#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

// Holds the provider until its refresh has ended.
QCoro::Task<> refreshReporting(std::shared_ptr<core::SubscriptionService> service) {
  std::exception_ptr error;
  try {
    co_await service->refresh();
  } catch (...) {
    error = std::current_exception();
  }
  // The error ends here in the log, as no caller awaits the task to receive it.
  if (error) {
    qDebug().noquote() << "subscription: legacy recheck failed:"
                       << QString::fromStdString(core::errorText(error));
  }
}

}  // namespace

LegacyRecheck::LegacyRecheck(core::Scheduler& scheduler,
                             std::shared_ptr<core::SubscriptionService> service,
                             State<core::SubscriptionSnapshotRef>& snapshot, MonitorAccess monitor,
                             core::Duration interval)
    : _scheduler(scheduler),
      _service(std::move(service)),
      _monitor(std::move(monitor)),
      _interval(interval) {
  _online = _monitor().online().listen([this](bool online) { _onOnline(online); });
  _snapshots = snapshot.listen(
      [this](const core::SubscriptionSnapshotRef& next) { _onSnapshot(next); }, true);
}

// The tick captures this, so the timer must not outlive the object.
LegacyRecheck::~LegacyRecheck() { _timer.cancel(); }

void LegacyRecheck::_onOnline(bool online) {
  // The phase comes from the service itself, not from the last snapshot delivered here.
  if (online && _service->current()->phase() == core::SubscriptionPhase::legacyPending) {
    _refreshUnawaited();
  }
}

void LegacyRecheck::_onSnapshot(const core::SubscriptionSnapshotRef& snapshot) {
  if (snapshot && snapshot->phase() == core::SubscriptionPhase::legacyPending) {
    // A running timer is left alone: with a 120 s interval, another legacyPending snapshot at 50 s
    // keeps the next tick at 120 s, not 170 s.
    if (!_timer.active()) _timer = _scheduler.periodic(_interval, [this] { _tick(); });
  } else {
    _timer.cancel();
  }
}

void LegacyRecheck::_tick() {
  // An offline tick is skipped, but the timer keeps running.
  if (_monitor().isOnline()) _refreshUnawaited();
}

void LegacyRecheck::_refreshUnawaited() { refreshReporting(_service); }

}  // namespace qox::app
