/*
 * Decides what a tap on the home screen does, from the shown tunnel state and the current issue. A
 * running or starting tunnel is dealt with first, then storage and legacy problems, then consent,
 * and only after these is a connect tried. The helpers wrap that connect in a pending kind, which
 * they set before the first await and clear on success and failure alike. Since state can change
 * across an await, it is read again from the container where the next step depends on it.
 */
#include "app/tunnel/home_actions.h"

#include <QDebug>

#include <exception>

#include "app/container/app_container.h"
#include "app/container/next_turn.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/engine_call_message.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

using core::TunnelState;

HomeActions::HomeActions(AppContainer& container) : _container(container) {}

QCoro::Task<> HomeActions::tapBall(AskConsent askConsent) {
  const auto issue = homeIssueProvider(_container).get();
  const auto shown = tunnelStateProvider(_container).get()->state;
  auto& controller = tunnelControllerProvider(_container);
  const bool active = shown == TunnelState::connected || shown == TunnelState::connecting ||
                      shown == TunnelState::reconnecting;
  // An active tunnel is let through, so the user can still cancel or disconnect it when an update
  // is required.
  if (!active && issue == HomeIssue::updateRequired) co_return;
  if (shown == TunnelState::connecting || shown == TunnelState::reconnecting) {
    co_await controller.cancel();
    co_return;
  }
  if (shown == TunnelState::connected) {
    co_await controller.disconnect();
    co_return;
  }
  if (issue == HomeIssue::storage) {
    auto& service = subscriptionServiceProvider(_container);
    // Restore runs to its end before refresh starts, and the tap ends there without connecting.
    co_await service.restore();
    co_await service.refresh();
    co_return;
  }
  if (issue == HomeIssue::legacyCheck) {
    co_await subscriptionServiceProvider(_container).refresh();
    co_return;
  }
  auto& prefs = userPrefsProvider(_container);
  if (!prefs.prefs().dataConsent()) {
    std::optional<bool> answer;
    if (askConsent) answer = co_await askConsent();
    // Only an explicit yes goes on: without an asker the answer stays empty, and an empty optional
    // differs from true just as false does.
    if (answer != true) co_return;
    // The tunnel may have started while the question was open, so the state is read afresh. The
    // stored consent is checked as well, because the answer alone does not show that it was saved.
    // The nested tap then picks its action from the current issue and needs no asker.
    const auto now = tunnelStateProvider(_container).get()->state;
    if ((now == TunnelState::disconnected || now == TunnelState::error) &&
        prefs.prefs().dataConsent()) {
      co_await tapBall();
    }
    co_return;
  }
  if (issue == HomeIssue::offline) {
    co_await _checkThenConnect();
  } else if (issue == HomeIssue::servers) {
    co_await _refreshThenConnect();
  } else if (issue == HomeIssue::permission || issue == HomeIssue::connection ||
             issue == HomeIssue::serverUnavailable) {
    // The dereference is valid because the issue has just compared equal to a concrete value.
    co_await _retry(*issue);
  } else {
    co_await controller.connect();
  }
}

QCoro::Task<> HomeActions::tryAgain(AskConsent askConsent) {
  // A plain tap on a connected tunnel would disconnect it; in this case the user wants the server
  // tried again, so the tunnel is stopped and started instead.
  if (homeIssueProvider(_container).get() == HomeIssue::reconnecting &&
      tunnelStateProvider(_container).get()->state == TunnelState::connected) {
    co_await retryServer();
  } else {
    co_await tapBall(std::move(askConsent));
  }
}

QCoro::Task<> HomeActions::retryServer() { co_await _retry(HomeIssue::serverUnavailable); }

QCoro::Task<> HomeActions::_retry(HomeIssue issue) {
  auto& retrying = _retryingIssueProvider(_container);
  auto& pending = _pendingKindNotifierProvider(_container);
  retrying.set(issue);
  pending.set(issue == HomeIssue::permission ? PendingKind::waitingPermission
                                             : PendingKind::connecting);
  std::exception_ptr error;
  try {
    auto& controller = tunnelControllerProvider(_container);
    bool connect = true;
    // With the tunnel still up, the retry is a disconnect followed by a connect. In the other
    // cases it connects straight away.
    if (issue == HomeIssue::serverUnavailable &&
        tunnelStateProvider(_container).get()->state == TunnelState::connected) {
      co_await controller.disconnect();
      // A failed stop is published as a failure; the tunnel may still run.
      if (connectFailureProvider(_container).get()) connect = false;
    }
    if (connect) co_await controller.connect();
  } catch (...) {
    error = std::current_exception();
  }
  // The exception is held until both markers are cleared; rethrowing sooner would leave the screen
  // showing a retry that has ended.
  pending.set(std::nullopt);
  retrying.set(std::nullopt);
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> HomeActions::_refreshThenConnect() {
  auto& pending = _pendingKindNotifierProvider(_container);
  pending.set(PendingKind::connecting);
  std::exception_ptr error;
  try {
    co_await subscriptionServiceProvider(_container).refresh();
    // Let the snapshots the refresh emitted reach the container first.
    co_await nextTurn(_container.scheduler());
    const auto snapshot = subscriptionSnapshotProvider(_container).get();
    // Connects only when the refreshed manifest has at least one location; otherwise the tap ends
    // with the pending kind cleared.
    if (snapshot && snapshot->sharedManifest() &&
        !snapshot->sharedManifest()->locations().empty()) {
      co_await tunnelControllerProvider(_container).connect();
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Unlike _retry, a failure ends here as a debug line and does not reach the caller, whether the
  // refresh or the connect threw it.
  if (error) {
    qDebug().noquote() << "home: servers refresh failed:"
                       << QString::fromStdString(engineCallMessage(error));
  }
  pending.set(std::nullopt);
}

QCoro::Task<> HomeActions::_checkThenConnect() {
  auto& pending = _pendingKindNotifierProvider(_container);
  pending.set(PendingKind::checkingNetwork);
  std::exception_ptr error;
  try {
    // The pending kind moves from checkingNetwork to connecting only when the check says online; a
    // negative check skips the connect and just clears it.
    if (co_await networkMonitorProvider(_container).check()) {
      pending.set(PendingKind::connecting);
      co_await tunnelControllerProvider(_container).connect();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    qDebug().noquote() << "home: offline check failed:"
                       << QString::fromStdString(engineCallMessage(error));
  }
  pending.set(std::nullopt);
}

}  // namespace qox::app
