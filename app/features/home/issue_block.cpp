#include "app/features/home/issue_block.h"

#include "app/l10n/app_localizations.h"

namespace qox::app {

std::optional<QString> IssueBlock::helpText(const AppLocalizations& l10n,
                                            std::optional<HomeIssue> issue) {
  if (!issue) return std::nullopt;
  switch (*issue) {
    case HomeIssue::updateRequired:
      return l10n.pick(
          "This version can no longer connect. Install the new one — it takes a minute.",
          "Эта версия больше не подключается. Установи новую — это займёт минуту.");
    case HomeIssue::connection:
      return l10n.pick("Try again\nor choose another country.",
                       "Попробуй ещё раз\nили выбери другую страну.");
    case HomeIssue::watchdogOff:
      return l10n.pick("No encryption right now.\nWe’ll reconnect automatically.",
                       "Сейчас трафик не шифруется.\nПереподключимся автоматически.");
    case HomeIssue::servers:
      return l10n.pick("Try again a little later", "Попробуй чуть позже");
    case HomeIssue::storage:
      return l10n.pick("Open the menu and enter your key again", "Открой меню и введи ключ заново");
    case HomeIssue::legacyCheck:
      return l10n.pick("The key is checked after the update.\nWe’ll retry automatically.",
                       "Ключ проверяется после обновления.\nПовторим автоматически.");
    case HomeIssue::offline:
      return l10n.pick("Check your Wi-Fi or mobile network", "Проверь Wi-Fi или мобильную сеть");
    case HomeIssue::permission:
      return l10n.pick("Tap the circle\nand allow the connection",
                       "Нажми на шар\nи разреши подключение");
    case HomeIssue::reconnecting:
    case HomeIssue::serverUnavailable:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qox::app
