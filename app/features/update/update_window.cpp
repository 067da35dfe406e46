/*
 * Turns the kind of an update offer into dialog texts and buttons, and passes the user's answer
 * back through the overlay handle. Construction and language changes go through the same builder,
 * so texts and actions are replaced together.
 */
#include "app/features/update/update_window.h"

#include <QEvent>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/views/localizations_of.h"

namespace qox::app {

// The base is built first, so fieldsFor copies the handle into the button actions before the
// member takes it by move.
UpdateWindow::UpdateWindow(AppContainer& ref, UpdateOfferKind kind, const AppLocalizations& l10n,
                           OverlayHost::Handle handle, QWidget* parent)
    : IosActionDialog(ref, fieldsFor(kind, l10n, handle), parent),
      _kind(kind),
      _handle(std::move(handle)) {
  setObjectName(QString::fromLatin1(kKey));
}

IosActionDialog::Fields UpdateWindow::fieldsFor(UpdateOfferKind kind,
                                                const AppLocalizations& l10n,
                                                const OverlayHost::Handle& handle) {
  const bool optional = kind == UpdateOfferKind::optional;
  Fields fields{
      .title = l10n.pick("Update available", "Доступно обновление"),
      .body = optional
                  ? l10n.pick("We have prepared a new version of QOX with genuinely useful "
                              "improvements.",
                              "Мы подготовили новую версию QOX с действительно полезными "
                              "улучшениями.")
                  : l10n.pick("This version of the app is out of date. Update the app to keep "
                              "using it",
                              "Версия приложения устарела. Обнови приложение, чтобы продолжить "
                              "использование"),
      .primaryLabel = l10n.pick("Update", "Обновить"),
      .onPrimary = [handle] { handle.close(true); },
  };
  // An outdated version gets no second button, so false can come only from an optional offer.
  if (optional) {
    fields.secondaryLabel = l10n.pick("Later", "Позже");
    fields.onSecondary = [handle] { handle.close(false); };
  }
  return fields;
}

void UpdateWindow::changeEvent(QEvent* event) {
  IosActionDialog::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) {
    // The localizations now come from the dialog's own place among the views, not from its opener.
    // The kept handle makes the new actions close this same dialog.
    setFields(fieldsFor(_kind, localizationsOf(*this), _handle));
  }
}

}  // namespace qox::app
