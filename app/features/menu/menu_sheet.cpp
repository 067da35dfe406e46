/*
 * Connects the access menu's two callbacks to the router and the subscription service, and opens
 * the menu as a sheet. Both actions can outlast the menu widget, so they copy what they need into
 * locals before closing the sheet or awaiting. After an attempt to remove the key, the code goes
 * on only while the widget, the sheet and the overlay host are all still there.
 */
#include "app/features/menu/menu_sheet.h"

#include <QPointer>

#include <utility>

#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/confirmation.h"
#include "app/subscription/subscription_entries.h"
#include "app/views/localizations_of.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

namespace {

// Dialogs over the menu belong to the same page as the menu.
OverlayOptions dialogOptions(AppContainer& ref) {
  OverlayOptions options;
  options.kind = OverlayKind::dialog;
  // back() needs at least one page on the router's stack. The key is read at each call, so a
  // dialog belongs to the page on top at that moment.
  options.page = routerProvider(ref).view().get().stack.back().key;
  return options;
}

}  // namespace

// The callbacks capture this before _ref, _sheet and _onChangeKey are set, so the base class must
// not call them from its constructor.
MenuSheetBody::MenuSheetBody(AppContainer& ref, OverlayHost::Handle sheet,
                             std::function<void()> onChangeKey, QWidget* parent)
    : IosAccessMenu(
          ref, [this] { _report(); },
          [this] {
            runUnawaited([this] { return _confirmChangeKey(); },
                         QStringLiteral("menu: changing the key failed: "));
          },
          parent),
      _ref(ref),
      _sheet(std::move(sheet)),
      _onChangeKey(std::move(onChangeKey)) {
  setObjectName(QStringLiteral("menu-sheet-body"));
}

void MenuSheetBody::_report() {
  // Taken before the sheet closes: closing may destroy this object, and the push must not reach
  // through it.
  Router& router = routerProvider(_ref);
  _sheet.close();
  runUnawaited(
      [&router]() -> QCoro::Task<> {
        auto pushing = router.push("/report");
        co_await pushing;
      },
               QStringLiteral("menu: opening the report failed: "));
}

QCoro::Task<> MenuSheetBody::_confirmChangeKey() {
  QPointer<MenuSheetBody> self(this);
  QPointer<OverlayHost> host(OverlayHost::of(*this));
  if (!host) co_return;
  AppContainer& ref = _ref;
  const OverlayHost::Handle sheet = _sheet;
  // All texts are picked before the first await, as the widget may be gone afterwards; a retry
  // dialog keeps the language of the first question.
  const AppLocalizations& l = localizationsOf(*this);
  const QString close = l.pick("Close", "Закрыть");
  const QString failureTitle = l.pick("Couldn’t remove the key from secure storage",
                                      "Не удалось удалить ключ из защищённого хранилища");
  const QString retry = l.pick("Try again", "Повторить");
  // The dialogs' fields are made before each await: a braced temporary inside a co_await
  // expression is destroyed twice by this compiler.
  IosActionDialog::Fields question;
  question.title = l.pick("Change key", "Сменить ключ");
  question.primaryLabel = question.title;
  question.secondaryLabel = close;
  IosActionDialog::Fields failure;
  failure.title = failureTitle;
  failure.primaryLabel = retry;
  failure.secondaryLabel = close;
  auto asking = confirm(*host, ref, question, dialogOptions(ref));
  bool answer = co_await asking;
  // Each pass is one attempt at removal. A failure leaves removed false and asks again; declining
  // makes answer false and ends the loop.
  while (answer) {
    bool removed = true;
    try {
      auto removing = subscriptionServiceProvider(ref).forget();
      co_await removing;
    } catch (...) {
      removed = false;
    }
    if (!self || !sheet.isOpen() || !host) co_return;
    if (removed) {
      // Copied first, because _onChangeKey dies with the widget, which close() may destroy.
      std::function<void()> then = _onChangeKey;
      sheet.close();
      if (then) then();
      co_return;
    }
    auto retrying = confirm(*host, ref, failure, dialogOptions(ref));
    answer = co_await retrying;
    if (!self || !sheet.isOpen() || !host) co_return;
  }
}

QCoro::Task<> showMenuSheet(AppContainer& ref, QWidget& context,
                            std::function<void()> onChangeKey) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) co_return;
  OverlayOptions options;
  options.kind = OverlayKind::sheet;
  options.page = routerProvider(ref).view().get().stack.back().key;
  auto showing = host->show(
      [&ref, onChangeKey = std::move(onChangeKey)](const OverlayHost::Handle& handle) {
        return new MenuSheetBody(ref, handle, onChangeKey);
      },
      std::move(options));
  co_await showing;
}

}  // namespace qox::app
