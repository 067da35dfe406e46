/*
 * Runs the tunnel's connect sequence and the calls that interrupt or steer it. connect loops over
 * _attempt, which builds a profile, starts the engine and waits for a PendingAttempt's verdict,
 * and failures come back as ConnectFailure values for connect to repeat or publish. cancel and
 * disconnect go through _supersede, which outdates the running attempt before the engine is
 * stopped. The results reach the screens through container cells: the in-flight flag, the failure,
 * and the cancelled and stalled marks.
 */
#include "app/tunnel/tunnel_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/feature_records/feature_entries.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/startup/reconnect_marker.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/tunnel/cancelled_notifier.h"
#include "app/tunnel/engine_call_message.h"
#include "app/tunnel/pending_attempt.h"
#include "app/tunnel/state_error.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/engine/engine_error.h"
#include "core/engine/tunnel_engine.h"
#include "core/profile/profile_builder.h"

namespace qox::app {

using core::TunnelState;

namespace {

constexpr const char* kAuto = "auto";
// Repeats of a retryable connection failure after the first start.
constexpr int kRepeats = 2;

bool isOneOf(TunnelState state, std::initializer_list<TunnelState> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace

TunnelController::TunnelController(AppContainer& container) : _container(container) {}

TunnelController::~TunnelController() {
  if (_pendingAttempt) _pendingAttempt->cancel();
}

// A saved tag that no location of this manifest carries falls back to auto, so the engine is not
// asked for an outbound the profile lacks. The selection is read anew on each call and may differ
// between the start and the verdict.
std::string TunnelController::_selectedTag(const core::AppManifest& manifest) {
  const std::string selected = selectedLocationProvider(_container).get();
  if (selected == kAuto) return selected;
  for (const auto& location : manifest.locations()) {
    const auto& tags = location.outboundTags;
    if (std::find(tags.begin(), tags.end(), selected) != tags.end()) return selected;
  }
  return kAuto;
}

QCoro::Task<> TunnelController::connect(bool byUser) {
  const auto snapshot = subscriptionSnapshotProvider(_container).get();
  ManifestPtr manifest = snapshot ? snapshot->sharedManifest() : nullptr;
  // Returning here or at the consent check leaves a running attempt untouched, because the
  // generation has not moved yet.
  if (!manifest) co_return;
  auto& journal = eventJournalProvider(_container);
  if (!userPrefsProvider(_container).prefs().dataConsent()) {
    journal.info("connect: no data consent");
    co_return;
  }
  journal.info("connect: " + _selectedTag(*manifest));
  // An automatic connect leaves the action count and the unavailable-server mark as they are.
  if (byUser) {
    ++_userActions;
    clearServerUnavailable(_container);
  }
  // Both marks force the shown status to disconnected, so they have to go before the new attempt
  // can show as connecting.
  cancelledProvider(_container).clear();
  startStalledProvider(_container).clear();
  // From here an older connect finds its generation outdated at its next check and ends without
  // touching the cells.
  const std::uint64_t g = ++_attemptGeneration;
  auto& inFlight = attemptInFlightProvider(_container);
  inFlight.set(true);
  connectFailureProvider(_container).set(std::nullopt);

  // With kRepeats at 2, failures of starts one and two raise repeats to 1 and 2, and a failure of
  // the third start is published.
  int repeats = 0;
  while (true) {
    std::optional<ConnectFailure> failure;
    try {
      failure = co_await _attempt(manifest, g);
    } catch (...) {
      // Without this an exception would leave the flag set, and the shown status would stay
      // connecting over a disconnected engine.
      if (_attemptGeneration == g) inFlight.set(false);
      throw;
    }
    // No failure means connected, cancelled or replaced. The flag is cleared just for the current
    // generation, since a newer connect has set it for itself.
    if (_attemptGeneration != g || !failure) {
      if (_attemptGeneration == g) inFlight.set(false);
      co_return;
    }
    // Permission and offline failures may be marked retryable too, but the kind test keeps them
    // from being repeated here.
    if (failure->retryable && failure->kind == ConnectFailureKind::connection &&
        repeats < kRepeats) {
      co_await _container.scheduler().sleep(retryDelayProvider(_container));
      ++repeats;
      // The flag is left alone: whoever moved the generation during the sleep has already set or
      // cleared it.
      if (_attemptGeneration != g) co_return;
      continue;
    }
    journal.warn("connect failed (" + std::string(connectFailureKindName(failure->kind)) +
                 "): " + failure->message);
    // The failure is published before the flag falls, so the end of the attempt does not show for
    // a moment without its reason.
    connectFailureProvider(_container).set(*failure);
    if (_attemptGeneration == g) inFlight.set(false);
    co_return;
  }
}

// One engine start, from address lookups to verdict. Returns a failure, or none when the tunnel
// connected or the attempt was cancelled or replaced.
QCoro::Task<std::optional<ConnectFailure>> TunnelController::_attempt(ManifestPtr manifest,
                                                                      std::uint64_t g) {
  auto& engine = tunnelEngineProvider(_container);
  const auto prefix = co_await nat64DiscoveryProvider(_container)();
  if (_attemptGeneration != g) co_return std::nullopt;
  const QStringList addresses = co_await catalogAddressesProvider(_container)();
  if (_attemptGeneration != g) co_return std::nullopt;

  std::optional<core::BuiltProfile> built;
  try {
    built.emplace(core::ProfileBuilder().build(*manifest, addresses,
                                               clashApiSecretProvider(_container), {}, prefix,
                                               userPrefsProvider(_container).prefs().ruDirect()));
  } catch (const core::ProfileRejected& rejected) {
    eventJournalProvider(_container).error("profile rejected: " + rejected.reason());
    // Not retryable: connect publishes a rejected profile at once instead of building it again.
    co_return ConnectFailure{ConnectFailureKind::connection, rejected.message(), false};
  }

  // The older wait is ended before its slot is taken over. The new listener has to exist before
  // engine.start, as the status stream does not replay what it sent earlier.
  if (_pendingAttempt) _pendingAttempt->cancel();
  auto pending = std::make_shared<PendingAttempt>(_container.scheduler(), engine.statusStream());
  _pendingAttempt = pending;

  // Named, not temporaries inside the await: g++ 12 destroys such arguments twice.
  nlohmann::ordered_json configuration = built->json();
  core::EngineOptions options{_selectedTag(*manifest)};
  std::exception_ptr startError;
  try {
    co_await engine.start(std::move(configuration), std::move(options));
  } catch (...) {
    startError = std::current_exception();
  }
  if (startError) {
    // A start that threw gets no wait, so the listener is dropped here and the exception alone
    // decides the failure.
    pending->cancel();
    co_return _classifyStartError(startError);
  }

  const auto outcome = co_await pending->wait(engineStartTimeoutProvider(_container));
  if (outcome.timedOut) {
    pending->cancel();
    if (_attemptGeneration != g) co_return std::nullopt;
    // The verdict may have been missed although the tunnel is up, so the engine is asked directly
    // before its start is called stalled.
    const bool started = co_await _startedUnheard(engine);
    if (started || _attemptGeneration != g) co_return std::nullopt;
    // Marked before the stop, so the screens show disconnected while the engine is still stopping.
    startStalledProvider(_container).mark();
    std::exception_ptr stopError;
    try {
      co_await engine.stop();
    } catch (...) {
      stopError = std::current_exception();
    }
    if (stopError) {
      eventJournalProvider(_container).warn("engine call failed: " + engineCallMessage(stopError));
    }
    // Not retryable, so a time-out ends the sequence after this one start. An error from the stop
    // is logged above and does not replace this failure.
    co_return ConnectFailure{ConnectFailureKind::connection, "the engine did not start in time",
                             false};
  }

  const auto& status = outcome.status;
  // Settling is started for the auto selection alone and is not awaited, so connect completes
  // without it.
  if (status && status->state == TunnelState::connected && _selectedTag(*manifest) == kAuto) {
    _settleInBackground();
  }
  // A null status means the wait was cancelled and is no failure. A disconnected verdict may carry
  // no error, hence the stand-by text.
  if (status && status->state != TunnelState::connected) {
    co_return _classify(status->error.value_or("the engine stopped"));
  }
  co_return std::nullopt;
}

// The network state is read at the time of the failure, so the same message is offline without a
// network and connection with one.
ConnectFailure TunnelController::_classify(std::string message) {
  const bool online = networkMonitorProvider(_container).isOnline();
  return ConnectFailure{online ? ConnectFailureKind::connection : ConnectFailureKind::offline,
                        std::move(message), true};
}

ConnectFailure TunnelController::_classifyStartError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const StateError& e) {
    // A permission refusal is told from other refused states by its exact message text, so an
    // engine has to use the shared constant.
    if (e.message() == StateError::kVpnPermissionDenied) {
      return ConnectFailure{ConnectFailureKind::permission, e.message(), true};
    }
    return _classify(e.message());
  } catch (const core::EngineError& e) {
    return _classify(e.describe());
  } catch (...) {
    return _classify(engineCallMessage(std::current_exception()));
  }
}

// Asks for a fresh status after a time-out. A query that throws is logged and counts as not
// started, which leads the caller to stop the engine.
QCoro::Task<bool> TunnelController::_startedUnheard(core::TunnelEngine& engine) {
  std::exception_ptr error;
  try {
    const auto status = co_await engine.refreshStatus();
    co_return status && status->state == TunnelState::connected;
  } catch (...) {
    error = std::current_exception();
  }
  eventJournalProvider(_container).warn("engine call failed: " + engineCallMessage(error));
  co_return false;
}

// Takes the running attempt out of play. The generation moves first, because cancelling the wait
// lets that attempt go on, and it must then find itself outdated.
void TunnelController::_supersede() {
  ++_attemptGeneration;
  attemptInFlightProvider(_container).set(false);
  if (auto pending = std::exchange(_pendingAttempt, nullptr)) pending->cancel();
  connectFailureProvider(_container).set(std::nullopt);
}

// Awaits an engine call and turns an exception into a log line and a retryable connection failure,
// so callers such as cancel and disconnect complete normally.
QCoro::Task<> TunnelController::_guard(QCoro::Task<> call) {
  std::exception_ptr error;
  try {
    co_await call;
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  const std::string message = engineCallMessage(error);
  eventJournalProvider(_container).warn("engine call failed: " + message);
  connectFailureProvider(_container).set(
      ConnectFailure{ConnectFailureKind::connection, message, true});
}

// The marker is optional; without one there is nothing to drop. The drop is not awaited, so it
// does not hold back the engine's stop.
void TunnelController::_dropReconnect() {
  if (reconnectMarkerProvider(_container) == nullptr) return;
  _dropReconnectInBackground();
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> TunnelController::_dropReconnectInBackground() {
  std::exception_ptr error;
  try {
    co_await reconnectMarkerProvider(_container)->drop();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    eventJournalProvider(_container).warn("reconnect marker not cleared: " +
                                           engineCallMessage(error));
  }
}

// Started without an awaiter; its outcome is not observed.
QCoro::Task<> TunnelController::_settleInBackground() {
  try {
    const auto& settle = autoSettleProvider(_container);
    if (settle) co_await settle();
  } catch (...) {
  }
}

QCoro::Task<> TunnelController::cancel() {
  const auto shown = tunnelStateProvider(_container).get()->state;
  // The shown state decides, not the engine's: an attempt in flight over a disconnected engine
  // shows connecting and can be cancelled.
  if (!isOneOf(shown, {TunnelState::connecting, TunnelState::reconnecting})) co_return;
  eventJournalProvider(_container).info("connect cancelled");
  clearServerUnavailable(_container);
  ++_userActions;
  _supersede();
  // Keeps disconnected on screen while the engine is still connecting or stopping; the next
  // connect clears it.
  cancelledProvider(_container).mark();
  _dropReconnect();
  auto stop = tunnelEngineProvider(_container).stop();
  co_await _guard(std::move(stop));
}

// Unlike cancel it sets no cancelled mark, so the screens follow the engine's own statuses during
// the stop.
QCoro::Task<> TunnelController::disconnect() {
  eventJournalProvider(_container).info("disconnect");
  ++_userActions;
  clearServerUnavailable(_container);
  _supersede();
  _dropReconnect();
  auto stop = tunnelEngineProvider(_container).stop();
  co_await _guard(std::move(stop));
}

QCoro::Task<> TunnelController::selectLocation(QString tag) {
  // Read before the save below, which would otherwise make each choice look unchanged.
  const QString previous = QString::fromStdString(selectedLocationProvider(_container).get());
  if (tag != previous) clearServerUnavailable(_container);
  co_await userPrefsProvider(_container).setLocation(tag);
  // Choosing the same location again changes nothing, except that choosing auto again can leave
  // the backup route.
  if (tag == previous) {
    co_await _leaveBackupRoute(tag);
    co_return;
  }
  eventJournalProvider(_container).info(QStringLiteral("location: ") + tag);
  const auto shown = tunnelStateProvider(_container).get()->state;
  if (isOneOf(shown, {TunnelState::connected, TunnelState::reconnecting})) {
    auto select = tunnelEngineProvider(_container).select(tag.toStdString());
    co_await _guard(std::move(select));
  } else if (shown == TunnelState::connecting) {
    // The profile of the running attempt was started with the old selection, so a new attempt
    // replaces it. It counts as a user action through the default argument.
    co_await connect();
  }
}

// A refusal is logged and reported by the result alone; no connect failure is published, unlike
// the switch in selectLocation.
QCoro::Task<bool> TunnelController::selectInPlace(QString tag) {
  std::exception_ptr error;
  try {
    co_await tunnelEngineProvider(_container).select(tag.toStdString());
    co_return true;
  } catch (...) {
    error = std::current_exception();
  }
  eventJournalProvider(_container).warn("select " + tag.toStdString() +
                                         " refused: " + engineCallMessage(error));
  co_return false;
}

QCoro::Task<> TunnelController::_leaveBackupRoute(QString tag) {
  if (tag != QLatin1String(kAuto) || !watchdogFallbackProvider(_container).onBackupRoute())
    co_return;
  const auto shown = tunnelStateProvider(_container).get()->state;
  if (!isOneOf(shown, {TunnelState::connected, TunnelState::reconnecting})) co_return;
  eventJournalProvider(_container).info(QStringLiteral("location: ") + tag +
                                         QStringLiteral(", off the backup route"));
  // The backup mark is cleared after the engine accepted the switch; on a refusal the tunnel is
  // still on that route and the mark stays.
  if (co_await selectInPlace(tag)) watchdogFallbackProvider(_container).set(false);
}

}  // namespace qox::app
