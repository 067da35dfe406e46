/*
 * Works out what the home screen shows and speaks from the view's current values on every call,
 * with nothing cached. The label and the spoken status take the wording of an issue from the same
 * function, so both name it alike, while the ball's label is chosen here because it describes the
 * coming tap.
 */
#include "app/features/home/home_view.h"

#include "app/features/home/home_status.h"
#include "app/l10n/app_localizations.h"

namespace qox::app {

using core::TunnelState;

QString HomeView::label() const {
  if (issue) return issueLabel(l10n, *issue, kind);
  if (state == TunnelState::connected) return l10n.pick("Connected", "Подключено");
  if (kind || state == TunnelState::connecting) return l10n.pick("Connecting…", "Подключаемся…");
  return l10n.pick("Disconnected", "Отключено");
}

QString HomeView::ballLabel() const {
  const QString disconnect =
      l10n.pick("Return to the circle — disconnect VPN", "Вернуть шар в круг — отключить VPN");
  const QString cancel = l10n.pick("Cancel connection", "Отменить подключение");
  if (!issue) {
    if (state == TunnelState::connected) return disconnect;
    if (!kind && state != TunnelState::connecting) {
      return l10n.pick("Move outside the circle — connect VPN", "Выйти за круг — подключить VPN");
    }
    return cancel;
  }
  // Tested before the connected state, so a reconnect reads as cancel even if the tunnel state
  // still says connected.
  if (*issue == HomeIssue::reconnecting) return cancel;
  // A tap on a connected ball disconnects, whatever issue the tunnel has.
  if (state == TunnelState::connected) return disconnect;
  // An error state counts as idle, so it offers another try, but a pending kind turns the same tap
  // into a cancel.
  const bool idle = state == TunnelState::disconnected || state == TunnelState::error;
  if (!kind && idle) return l10n.pick("Try connecting again", "Повторить подключение");
  return cancel;
}

QString HomeView::status() const { return composeStatus(l10n, issue, kind, state, engineText); }

bool HomeView::timerRuns() const {
  // An empty issue compares unequal to any value, so it needs no test of its own.
  return state == TunnelState::connected || issue == HomeIssue::reconnecting;
}

bool HomeView::sessionVisible() const { return !issue || *issue == HomeIssue::reconnecting; }

}  // namespace qox::app
