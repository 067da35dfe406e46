/*
 * Drives the store's in-app update from the first question to the install and holds its phase in
 * one PlayUpdate state. Once store updates are known to apply, check() reads what the store
 * offers, update() and updateNow() ask for the flexible or the immediate kind, and the state
 * events move the phase through the download. The ways to install meet in _complete(), which tries
 * to set the reconnect marker before it asks the store to finish. Coroutines can outlive the
 * notifier, so they copy the shared _alive flag and test it after an await before they change the
 * phase.
 */
#include "app/update/play_update_notifier.h"

#include <QDebug>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/container/debug_line.h"
#include "app/prefs/plain_preferences.h"
#include "app/startup/reconnect_marker.h"
#include "core/engine/tunnel_state.h"
#include "core/runtime/domain_error.h"

namespace qox::app {
namespace {

// toLongLong() also converts strings and doubles, so the stored type is tested first and only
// whole numbers are taken.
bool isInteger(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
         type == QMetaType::ULongLong;
}

// A missing key or a value of another type gives a null QString, which equals none of the status
// words compared below.
QString textOf(const QVariantMap& map, const char* key) {
  const QVariant value = map.value(QString::fromLatin1(key));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// {"immediate": kind}, the argument of "start".
QVariant startArguments(bool immediate) {
  QVariantMap arguments;
  arguments.insert(QStringLiteral("immediate"), immediate);
  return arguments;
}

}  // namespace

bool isChannelFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::PlatformException&) {
    return true;
  } catch (const core::MissingPluginException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// _start() runs inside the constructor up to its first suspension, so it relies on the members
// being initialised before the body.
PlayUpdateNotifier::PlayUpdateNotifier(Sources sources) : _sources(std::move(sources)) { _start(); }

PlayUpdateNotifier::~PlayUpdateNotifier() { *_alive = false; }

bool PlayUpdateNotifier::_busy() const {
  const PlayUpdatePhase phase = _state.get().phase;
  return phase == PlayUpdatePhase::downloading || phase == PlayUpdatePhase::installing;
}

void PlayUpdateNotifier::_set(PlayUpdate next) { _state.set(std::move(next)); }

// Started without an awaiter: catches everything itself.
QCoro::Task<> PlayUpdateNotifier::_start() {
  const std::shared_ptr<bool> alive = _alive;
  bool enabled = false;
  try {
    if (_sources.playUpdates) {
      auto asking = _sources.playUpdates();
      enabled = co_await asking;
    }
  } catch (...) {
    enabled = false;
  }
  if (!*alive || !enabled) co_return;
  _enabled = true;
  _applies.set(true);
  if (_sources.events) {
    _listening = _sources.events->listen([this](const QVariant& event) { _onState(event); },
                                         [this](const core::PlatformException& error) {
                                           _log("state", std::make_exception_ptr(error));
                                         });
  }
  // The first check is posted rather than awaited here, and the callback tests the flag since the
  // notifier may be gone when it runs.
  _sources.scheduler.post([this, alive] {
    if (!*alive) return;
    // The pointer and the flag are passed as parameters because those are copied into the
    // coroutine's frame; captures would live in the lambda object, which may be destroyed before a
    // suspended check resumes.
    [](PlayUpdateNotifier* self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
      try {
        auto checking = self->check();
        co_await checking;
      } catch (...) {
        if (*alive) self->_log("check", std::current_exception());
      }
    }(this, alive);
  });
}

QCoro::Task<> PlayUpdateNotifier::check() {
  if (!_enabled || _busy()) co_return;
  const std::shared_ptr<bool> alive = _alive;
  // Taken before the store is asked, so a check that fails also counts towards the hour in
  // resumed().
  _lastCheck = _sources.clock();
  QVariant reply;
  std::exception_ptr failure;
  try {
    if (!_sources.methods) throw core::MissingPluginException("check", "qox/play_update");
    auto asking = _sources.methods->invokeMethod(QStringLiteral("check"));
    reply = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!isChannelFailure(failure)) std::rethrow_exception(failure);
    if (*alive) _log("check", failure);
    co_return;
  }
  // A download or install may have begun while the store was answering; its phase must not be
  // overwritten by this reply.
  if (!*alive || _busy()) co_return;
  const QVariantMap map = reply.toMap();
  const QVariant code = map.value(QStringLiteral("versionCode"));
  const std::int64_t versionCode = isInteger(code) ? code.toLongLong() : 0;
  const QVariant flexible = map.value(QStringLiteral("flexible"));
  // An update already downloaded wins over an offered one, and an offer counts only if the
  // flexible kind is allowed; otherwise the state goes back to none with version code 0.
  if (textOf(map, "status") == QLatin1String("downloaded")) {
    _set(PlayUpdate{PlayUpdatePhase::downloaded, versionCode, 0});
  } else if (textOf(map, "availability") == QLatin1String("available") &&
             flexible.typeId() == QMetaType::Bool && flexible.toBool()) {
    _set(PlayUpdate{PlayUpdatePhase::available, versionCode, 0});
  } else {
    _set(PlayUpdate{});
  }
}

QCoro::Task<> PlayUpdateNotifier::resumed() {
  if (!_enabled) co_return;
  // With no earlier check this one runs at once; 59 minutes after one it is skipped, at 60 minutes
  // it runs.
  if (_lastCheck && _sources.clock() - *_lastCheck < kCheckInterval) co_return;
  auto checking = check();
  co_await checking;
}

void PlayUpdateNotifier::_onState(const QVariant& event) {
  // While updateNow() waits for the store's answer, events are dropped so that they do not move
  // the phase under it.
  if (_immediateBusy || event.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = event.toMap();
  const QString status = textOf(map, "status");
  const PlayUpdate& now = _state.get();
  if (status == QLatin1String("pending") || status == QLatin1String("downloading")) {
    if (now.phase == PlayUpdatePhase::installing) return;
    const QVariant downloaded = map.value(QStringLiteral("downloaded"));
    const QVariant total = map.value(QStringLiteral("total"));
    double progress = 0;
    if (isInteger(downloaded) && isInteger(total) && total.toLongLong() > 0) {
      progress = std::clamp(
          static_cast<double>(downloaded.toLongLong()) / static_cast<double>(total.toLongLong()),
          0.0, 1.0);
    }
    // Only a new whole percent is published: 1500 of 4000 is 0.375, so 1516 (0.379) is still 37
    // and is dropped, while 1540 (0.385) gives 38 and is set.
    if (now.phase == PlayUpdatePhase::downloading &&
        std::floor(progress * 100) == std::floor(now.progress * 100)) {
      return;
    }
    _set(now.in(PlayUpdatePhase::downloading, progress));
  } else if (status == QLatin1String("downloaded")) {
    _set(now.in(PlayUpdatePhase::downloaded));
  } else if (status == QLatin1String("cancelled")) {
    // Outside a download or install there is nothing to cancel; otherwise the offer returns with
    // its version code kept.
    if (_busy()) _set(now.in(PlayUpdatePhase::available));
  } else if (status == QLatin1String("failed")) {
    if (!_busy()) return;
    // _complete() may have set the marker for a restart that this failure calls off, so it is
    // dropped again.
    if (now.phase == PlayUpdatePhase::installing) _takeMarkerInBackground();
    _set(_state.get().in(PlayUpdatePhase::failed));
  }
}

QCoro::Task<> PlayUpdateNotifier::update() {
  // _flexibleBusy covers the time between asking the store and the phase turning to downloading,
  // when _busy() would still let a second call in.
  if (_busy() || _flexibleBusy) co_return;
  const std::shared_ptr<bool> alive = _alive;
  _flexibleBusy = true;
  QVariant reply;
  std::exception_ptr failure;
  try {
    if (!_sources.methods) throw core::MissingPluginException("start", "qox/play_update");
    auto asking = _sources.methods->invokeMethod(QStringLiteral("start"), startArguments(false));
    reply = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    _flexibleBusy = false;
    if (!isChannelFailure(failure)) std::rethrow_exception(failure);
    _fail("start", failure);
    co_return;
  }
  const QString answer = reply.typeId() == QMetaType::QString ? reply.toString() : QString();
  if (answer == QLatin1String("accepted")) {
    if (!_busy()) _set(_state.get().in(PlayUpdatePhase::downloading));
  } else if (answer == QLatin1String("downloaded")) {
    std::exception_ptr completing;
    try {
      auto finishing = _complete();
      co_await finishing;
    } catch (...) {
      completing = std::current_exception();
    }
    if (*alive) _flexibleBusy = false;
    if (completing) std::rethrow_exception(completing);
    co_return;
  } else if (answer != QLatin1String("cancelled")) {
    _set(PlayUpdate{});
  }
  _flexibleBusy = false;
}

QCoro::Task<> PlayUpdateNotifier::updateNow() {
  if (_immediateBusy) co_return;
  const std::shared_ptr<bool> alive = _alive;
  _immediateBusy = true;
  bool marked = false;
  try {
    // The marker is set before the store is asked, since an accepted update may restart the app
    // without returning here; failing to set it does not stop the update.
    auto marking = _markReconnect();
    marked = co_await marking;
  } catch (...) {
    marked = false;
  }
  if (!*alive) co_return;
  QVariant reply;
  std::exception_ptr failure;
  try {
    if (!_sources.methods) throw core::MissingPluginException("start", "qox/play_update");
    auto asking = _sources.methods->invokeMethod(QStringLiteral("start"), startArguments(true));
    reply = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  _immediateBusy = false;
  if (failure) {
    if (!isChannelFailure(failure)) std::rethrow_exception(failure);
    // The reply stays empty here, so the code below takes back a marker set above and opens the
    // store page in place of the update.
    _log("start", failure);
  }
  const QString answer = reply.typeId() == QMetaType::QString ? reply.toString() : QString();
  // Accepted: the store runs its own update screen, and the marker stays for the restart.
  if (answer == QLatin1String("accepted")) co_return;
  if (answer == QLatin1String("downloaded")) {
    auto finishing = _complete();
    co_await finishing;
    co_return;
  }
  if (marked) {
    auto taking = _takeMarkerBack();
    co_await taking;
  }
  if (!*alive) co_return;
  if (answer != QLatin1String("cancelled") && _sources.openStorePage) {
    auto opening = _sources.openStorePage();
    co_await opening;
  }
}

QCoro::Task<> PlayUpdateNotifier::install() {
  if (_state.get().phase != PlayUpdatePhase::downloaded) co_return;
  auto finishing = _complete();
  co_await finishing;
}

QCoro::Task<> PlayUpdateNotifier::installWhenSeen() {
  if (_state.get().phase != PlayUpdatePhase::downloaded || _installTried) co_return;
  const std::shared_ptr<bool> alive = _alive;
  // Set before the first await, so a second call during the read returns at once.
  _installTried = true;
  const std::string build = std::to_string(_sources.appBuild);
  std::exception_ptr failure;
  bool seen = false;
  try {
    auto reading = _sources.preferences.read(kInstallTriedKey);
    const std::optional<std::string> tried = co_await reading;
    // If build 41 runs, a stored 41 means the try was made; a stored 40 or no value is replaced by
    // 41 before completing, so a failed try is not repeated by the next run of that build.
    seen = tried == build;
    if (!seen) {
      auto writing = _sources.preferences.write(kInstallTriedKey, build);
      co_await writing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    _log("install", failure);
    co_return;
  }
  if (seen || _state.get().phase != PlayUpdatePhase::downloaded) co_return;
  auto finishing = _complete(true);
  co_await finishing;
}

QCoro::Task<> PlayUpdateNotifier::_complete(bool quiet) {
  if (_state.get().phase == PlayUpdatePhase::installing) co_return;
  const std::shared_ptr<bool> alive = _alive;
  _installTried = true;
  // Set before the first await, which makes the test above turn away a second completion.
  _set(_state.get().in(PlayUpdatePhase::installing));
  bool marked = false;
  std::exception_ptr failure;
  try {
    auto marking = _markReconnect();
    marked = co_await marking;
    if (!_sources.methods) throw core::MissingPluginException("complete", "qox/play_update");
    auto completing = _sources.methods->invokeMethod(QStringLiteral("complete"));
    co_await completing;
  } catch (...) {
    failure = std::current_exception();
  }
  // On success the phase stays at installing; a later failed or cancelled event can still end it.
  if (!failure || !*alive) co_return;
  if (!isChannelFailure(failure)) std::rethrow_exception(failure);
  auto reporting = _completeFailed(marked, failure, quiet);
  co_await reporting;
}

QCoro::Task<> PlayUpdateNotifier::_completeFailed(bool marked, std::exception_ptr error,
                                                  bool quiet) {
  const std::shared_ptr<bool> alive = _alive;
  if (marked) {
    auto taking = _takeMarkerBack();
    co_await taking;
  }
  if (!*alive) co_return;
  // A quiet try puts the phase back to downloaded, from where install() still works; the other
  // route shows the failure.
  if (quiet) {
    _log("complete", error);
    _set(_state.get().in(PlayUpdatePhase::downloaded));
  } else {
    _fail("complete", error);
  }
}

void PlayUpdateNotifier::_fail(const char* operation, const std::exception_ptr& error) {
  _log(operation, error);
  _set(_state.get().in(PlayUpdatePhase::failed));
}

QCoro::Task<bool> PlayUpdateNotifier::_markReconnect() {
  const core::TunnelStatusPtr& tunnel = _sources.tunnelState.get();
  ReconnectMarker* marker = _sources.marker ? _sources.marker() : nullptr;
  // A marker is set only for a connected tunnel, and a null status counts as not connected; the
  // result tells the caller whether there is a marker to drop later.
  if (!marker || !tunnel || tunnel->state != core::TunnelState::connected) co_return false;
  auto setting = marker->set(_sources.appBuild, _sources.clock());
  co_await setting;
  co_return true;
}

// The marker this run set goes again (the store did not take the update).
QCoro::Task<> PlayUpdateNotifier::_takeMarkerBack() {
  ReconnectMarker* marker = _sources.marker ? _sources.marker() : nullptr;
  if (!marker) co_return;
  auto dropping = marker->drop();
  co_await dropping;
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> PlayUpdateNotifier::_takeMarkerInBackground() {
  const std::shared_ptr<bool> alive = _alive;
  try {
    auto taking = _takeMarkerBack();
    co_await taking;
  } catch (...) {
    if (*alive) _log("marker", std::current_exception());
  }
}

void PlayUpdateNotifier::_log(const char* operation, const std::exception_ptr& error) const {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const core::PlatformException& e) {
    text = e.code() + " " + e.errorMessage();
  } catch (...) {
    text = core::errorText(error);
  }
  debugLine(std::string("play update: ") + operation + " failed: " + text);
}

}  // namespace qox::app
