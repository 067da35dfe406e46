/*
 * A row that opens a link in an outside app and, if that fails, offers to open it in a browser
 * view. Both actions run _open, which records the outcome in _failed and leaves the display to
 * _apply. The failure line and the browser row appear and vanish together with that flag.
 */
#include "app/features/menu/ios_telegram_row.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

#include "app/config/launch_external.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/theme/qox_theme.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"

namespace qox::app {

IosTelegramRow::IosTelegramRow(AppContainer& ref, const QString& label, QUrl uri, QoxIcon icon,
                               QWidget* parent)
    : QWidget(parent), _ref(ref), _uri(std::move(uri)) {
  setObjectName(QStringLiteral("ios-telegram-row"));
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  _action = new IosSheetAction(
      label, [this] { _open(false); }, icon, true, qoxTheme().colorScheme.onSurface, true, this);
  _layout->addWidget(_action);
  _failure = new LiveRegion(qoxTextStyle(13, {.color = qoxTheme().colorScheme.error}), this);
  _failure->setObjectName(QStringLiteral("ios-telegram-failure"));
  _failure->setContentsMargins(8, 2, 8, 2);
  _failure->hide();
  _layout->addWidget(_failure);
}

void IosTelegramRow::_apply() {
  const AppLocalizations& l = localizationsOf(*this);
  // Made at the first failure only; afterwards it is kept and merely shown or hidden.
  if (_failed && !_browser) {
    _browser = new IosSheetAction(
        l.pick("Open in browser", "Открыть в браузере"), [this] { _open(true); }, std::nullopt,
        false, QColor(), true, this);
    _browser->setObjectName(QStringLiteral("ios-telegram-browser"));
    _layout->addWidget(_browser);
  }
  _failure->setMessage(_failed ? l.pick("Could not open Telegram", "Не удалось открыть Telegram")
                               : QString());
  _failure->setVisible(_failed);
  if (_browser) _browser->setVisible(_failed);
}

QCoro::Task<> IosTelegramRow::_open(bool browser) {
  // The row may be deleted while the launch is pending, for instance when its sheet is rebuilt, so
  // members are off limits after the wait until this is checked.
  QPointer<IosTelegramRow> self(this);
  bool opened = false;
  try {
    auto opening = launchExternal(
        _ref, _uri, browser ? LaunchMode::inAppBrowserView : LaunchMode::externalApplication);
    opened = co_await opening;
  } catch (...) {
    opened = false;
  }
  if (!self) co_return;
  // The latest attempt decides: a success in the browser also clears the failure left by the first
  // try.
  _failed = !opened;
  _apply();
}

void IosTelegramRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LocaleChange) return;
  // The browser row's label is fixed when it is made: make it again in the new language.
  if (_browser) {
    // Hidden at once because deleteLater removes it only when control is back in the event loop;
    // until then the old row would stand beside the new one.
    _browser->hide();
    _browser->deleteLater();
    // Clearing the pointer is what lets _apply make a new row, which it does only if the last
    // attempt failed.
    _browser = nullptr;
  }
  _apply();
}

}  // namespace qox::app
