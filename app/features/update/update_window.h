#pragma once

#include "app/shell/overlay_host.h"
#include "app/update/update_offer.h"
#include "app/views/ios_action_dialog.h"

namespace qox::app {

class AppLocalizations;

// The dialog that announces an update offer once: "Update available", why to update, "Update"
// (closes with true) and, for an optional offer only, "Later" (closes with false). Any other
// way out closes it with no result. It takes its texts again when the language changes.
class UpdateWindow : public IosActionDialog {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "update-window";

  // The localizations are those of the view that opens the dialog (the dialog is placed in the
  // overlay layer only after it is made).
  UpdateWindow(AppContainer& ref, UpdateOfferKind kind, const AppLocalizations& l10n,
               OverlayHost::Handle handle, QWidget* parent = nullptr);

  UpdateOfferKind kind() const { return _kind; }

  // What the dialog shows for the kind; the actions close it through the handle.
  static Fields fieldsFor(UpdateOfferKind kind, const AppLocalizations& l10n,
                          const OverlayHost::Handle& handle);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  UpdateOfferKind _kind;
  OverlayHost::Handle _handle;
};

}  // namespace qox::app
