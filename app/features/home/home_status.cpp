/*
 * Turns the home screen's issue, pending action and tunnel state into localized text: a short
 * label, and a longer spoken status that starts with that label when there is an issue. Without an
 * issue the status comes from the tunnel state and the pending kind alone. Nothing is kept between
 * calls, so the same arguments in the same language give the same text, and a changed language
 * needs a new call.
 */
#include "app/features/home/home_status.h"

#include "app/config/support_links.h"
#include "app/features/home/issue_block.h"
#include "app/l10n/app_localizations.h"

namespace qox::app {

QString issueLabel(const AppLocalizations& l10n, HomeIssue issue, std::optional<PendingKind> kind) {
  // Issues not named in this switch, such as storage, break out of it and get their label from the
  // last switch.
  if (!kind) {
    switch (issue) {
      case HomeIssue::servers:
      case HomeIssue::legacyCheck:
        return l10n.pick("Could not check access", "Не удалось проверить доступ");
      case HomeIssue::offline:
        return l10n.pick("No internet connection", "Нет подключения к интернету");
      case HomeIssue::permission:
        return l10n.pick("Allow the VPN connection", "Разреши подключение VPN");
      case HomeIssue::watchdogOff:
        return l10n.pick("Connection lost", "Соединение потеряно");
      default:
        break;
    }
  } else {
    switch (*kind) {
      case PendingKind::checkingNetwork:
        return l10n.pick("Checking your network…", "Проверяем сеть…");
      case PendingKind::waitingPermission:
        return l10n.pick("Waiting for permission…", "Ожидаем разрешение…");
      case PendingKind::connecting:
        return l10n.pick("Connecting…", "Подключаемся…");
    }
  }
  switch (issue) {
    case HomeIssue::updateRequired:
      return l10n.pick("Update QOX to continue", "Нужно обновить QOX");
    case HomeIssue::storage:
      return l10n.pick("Saved key unreadable", "Сохранённый ключ не читается");
    case HomeIssue::reconnecting:
      return l10n.pick("Reconnecting…", "Переподключаемся…");
    case HomeIssue::connection:
      return l10n.pick("Couldn’t connect", "Не удалось подключиться");
    case HomeIssue::serverUnavailable:
      return l10n.pick("Server unavailable", "Сервер недоступен");
    default:
      // Every other issue has its label above.
      return {};
  }
}

QString composeStatus(const AppLocalizations& l10n, std::optional<HomeIssue> issue,
                      std::optional<PendingKind> kind, core::TunnelState state,
                      const std::optional<QString>& engineText) {
  using core::TunnelState;
  const QString off = l10n.pick("VPN is off", "VPN выключен");
  if (!issue) {
    // The connected state is tested before the pending kind, so with no issue a connected tunnel
    // reads as connected even while an action is pending.
    if (state == TunnelState::connected) return l10n.pick("VPN connected", "VPN подключён");
    if (kind || state == TunnelState::connecting) return l10n.pick("Connecting…", "Подключаемся…");
    return off;
  }
  QString status = issueLabel(l10n, *issue, kind);
  // A tunnel that is up is not off, whatever stands in its way.
  const bool up = state == TunnelState::connected || state == TunnelState::reconnecting;
  // With nothing pending, offline and a disconnected tunnel give "No internet connection. VPN is
  // off"; with a connected tunnel the second part is left out. A tunnel that is still connecting
  // counts as off here.
  if (*issue != HomeIssue::reconnecting && !up) status += QStringLiteral(". ") + off;
  if (kind) return status;
  if (const auto help = IssueBlock::helpText(l10n, issue, engineText)) {
    status += QStringLiteral(". ") + *help;
    // The handle continues the help sentence, hence the plain space, and it is added only when
    // there is a help text to continue.
    if (*issue == HomeIssue::servers) {
      status += QStringLiteral(" ") + l10n.pick("or contact us", "или напиши нам") +
                QStringLiteral(" @") + supportHandle();
    }
  }
  return status;
}

}  // namespace qox::app
