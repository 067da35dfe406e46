/*
 * Builds the app menu and keeps it in step with the account state. build() makes a new set of rows
 * on each call, and whether account sign-in is enabled decides which rows those are. With sign-in,
 * a subscription leads to _follow, which rebuilds the sheet when the access check row has to
 * appear or go. Opening the account and showing help outlast the tap that starts them, so each
 * takes care not to rely on a menu that may be gone.
 */
#include "app/features/menu/ios_access_menu.h"

#include <utility>

#include "app/config/support_links.h"
#include "app/container/container_entries.h"
#include "app/container/run_unawaited.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/features/menu/ios_access_key_card.h"
#include "app/features/menu/ios_help_sheet.h"
#include "app/features/menu/ios_telegram_row.h"
#include "app/features/menu/ru_direct_row.h"
#include "app/l10n/app_localizations.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/confirmation.h"
#include "app/shell/overlay_host.h"
#include "app/theme/qox_theme.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/localizations_of.h"
#include "app/views/route_closer.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

constexpr int kAccessMenuGap = 8;

IosSheetAction* row(const QString& label, std::function<void()> action, QoxIcon icon,
                    const char* key) {
  auto* view = new IosSheetAction(label, std::move(action), icon, false,
                                  qoxTheme().colorScheme.onSurface, true);
  view->setObjectName(QString::fromLatin1(key));
  return view;
}

QWidget* section(const QString& label) {
  auto* caption = new StyledLabel(
      label, qoxTextStyle(12, {.color = qoxTheme().colorScheme.onSurfaceMuted(),
                               .weight = FontWeight::w700}));
  caption->setObjectName(QStringLiteral("menu-section"));
  caption->setContentsMargins(8, 10, 8, 2);
  return caption;
}

}  // namespace

IosAccessMenu::IosAccessMenu(AppContainer& ref, std::function<void()> onReport,
                             std::function<void()> onChangeKey, QWidget* parent)
    : LocalizedSheet(parent),
      _ref(ref),
      _onReport(std::move(onReport)),
      _onChangeKey(std::move(onChangeKey)) {
  setObjectName(QStringLiteral("ios-access-menu"));
  // Called from this constructor because build() is virtual: during the base class constructor the
  // call would not reach this class. The members that build() reads are already initialised here.
  rebuild();
  // Without sign-in there is no access check row, so there is nothing to follow and _account stays
  // unset.
  if (iosAccountEnabledProvider(_ref)) {
    _account = accountStateProvider(_ref).state().listen(
        [this](const IosAccountState&) { _follow(); }, false);
  }
}

// The listener captures this menu and must be cut off before the members go.
IosAccessMenu::~IosAccessMenu() { _account.cancel(); }

SheetFrame* IosAccessMenu::build() {
  const AppLocalizations& l = localizationsOf(*this);
  const bool signIn = iosAccountEnabledProvider(_ref);
  std::vector<QWidget*> body;
  if (!signIn) {
    body.push_back(new IosAccessKeyCard(_ref));
  } else {
    body.push_back(
        row(l.pick("Account", "Аккаунт"), [this] { _openAccount(); }, QoxIcon::idCard,
            "menu-account"));
  }
  if (!signIn) {
    body.push_back(row(
        l.pick("Change key", "Сменить ключ"),
        [this] {
          if (_onChangeKey) _onChangeKey();
        },
        QoxIcon::refresh, "menu-change-key"));
  }
  body.push_back(section(l.pick("Connection", "Подключение")));
  body.push_back(new RuDirectRow(userPrefsProvider(_ref)));
  auto* gap = new QWidget;
  gap->setObjectName(QStringLiteral("menu-gap"));
  gap->setFixedHeight(kAccessMenuGap);
  body.push_back(gap);
  body.push_back(row(
      l.pick("Help", "Помощь"), [this] { _showHelp(); }, QoxIcon::helpCircle, "menu-help"));
  const QString channel = l.pick("QOX channel", "Канал QOX");
  // With or without a link the row keeps its place and its object name; without one it is a plain
  // action with no handler.
  if (const std::optional<QUrl> link = channelUrl()) {
    auto* telegram = new IosTelegramRow(_ref, channel, *link, QoxIcon::megaphone);
    telegram->setObjectName(QStringLiteral("menu-channel"));
    body.push_back(telegram);
  } else {
    auto* disabled = new IosSheetAction(channel, nullptr, QoxIcon::megaphone, true);
    disabled->setObjectName(QStringLiteral("menu-channel"));
    body.push_back(disabled);
  }
  if (signIn) {
    auto* check = new IosSheetAction(
        l.pick("Check access", "Проверить доступ"),
        [this] {
          AccountStateSource& account = accountStateProvider(_ref);
          // The inner lambda captures the account source and not the menu, so a refresh under way
          // does not depend on the menu staying open.
          runUnawaited([&account] { return account.refresh(); },
                       QStringLiteral("menu: access check failed: "));
        },
        std::nullopt, false, qoxTheme().colorScheme.onSurface, true);
    check->setObjectName(QStringLiteral("menu-check-access"));
    body.push_back(check);
    _check = check;
  }
  // Weak pointers, because a rebuild replaces the rows; an entry whose widget was deleted reads as
  // null instead of dangling.
  _rows.assign(body.begin(), body.end());
  auto* frame = new SheetFrame(l.pick("Menu", "Меню"), body, true, QStringLiteral("menu-sheet"));
  // Shown only while the account reports an error.
  if (_check) {
    // Set after the frame is made from the rows: showing a widget that still has no parent would
    // open it as a window of its own.
    _check->setVisible(accountStateProvider(_ref).state().get().error.has_value());
  }
  return frame;
}

// Compares the wanted state with the shown one, so a rebuild happens only on a change. With an
// error and a hidden row both sides are true and the sheet is rebuilt; a further state that still
// has an error finds the row not hidden and does nothing.
void IosAccessMenu::_follow() {
  if (!_check) return;
  const bool failing = accountStateProvider(_ref).state().get().error.has_value();
  // The sheet is laid out anew for the row that comes or goes, so it grows or shrinks with it.
  if (_check->isHidden() == failing) rebuild();
}

// Uses isHidden and not isVisible, so the rows count even before the menu itself is on screen. The
// section caption and the gap are part of the result.
std::vector<QWidget*> IosAccessMenu::rows() const {
  std::vector<QWidget*> shown;
  for (const auto& view : _rows) {
    if (view && !view->isHidden()) shown.push_back(view);
  }
  return shown;
}

void IosAccessMenu::_openAccount() {
  // The router is found before the menu closes.
  Router& router = routerProvider(_ref);
  if (RouteCloser* closer = routeCloserOf(*this)) closer->closeTopmost();
  // Closing may destroy the menu, so from here on only the router reference is used and no member.
  runUnawaited(
      [&router]() -> QCoro::Task<> {
        auto pushing = router.push("/ios/account");
        co_await pushing;
      },
      QStringLiteral("menu: opening the account failed: "));
}

QCoro::Task<> IosAccessMenu::_showHelp() {
  OverlayHost* host = OverlayHost::of(*this);
  if (!host) co_return;
  QPointer<IosAccessMenu> self(this);
  OverlayOptions options;
  options.kind = OverlayKind::sheet;
  AppContainer& ref = _ref;
  auto showing = host->show(
      [&ref](const OverlayHost::Handle& handle) {
        // The sheet's report action does no reporting: it closes the sheet with true, and that
        // result resumes the coroutine below. The handle is captured by copy because the action
        // runs long after this builder has returned.
        return new IosHelpSheet(ref, [handle] { handle.close(true); });
      },
      std::move(options));
  const OverlayResult result = co_await showing;
  // Reporting goes ahead only if the menu still exists, is still on screen and the sheet was
  // closed with a confirming result. The order matters: self must be tested before it is used.
  if (!self || !self->isVisible() || !confirmed(result)) co_return;
  if (_onReport) _onReport();
}

}  // namespace qox::app
