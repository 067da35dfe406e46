#pragma once

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/features/menu/ios_access_menu.h"
#include "app/shell/overlay_host.h"

namespace qox::app {

class AppContainer;

// The menu as the menu sheet shows it: "Report a problem" closes the sheet and then opens the
// report screen on the app's router; "Change key" asks first, removes the stored key and, once
// that worked, closes the sheet and runs onChangeKey.
class MenuSheetBody : public IosAccessMenu {
  Q_OBJECT

 public:
  MenuSheetBody(AppContainer& ref, OverlayHost::Handle sheet, std::function<void()> onChangeKey,
                QWidget* parent = nullptr);

 private:
  void _report();
  // The confirmation "Change key", then removal of the stored key until it works or the user
  // stops: each failure asks "Try again". Nothing is retried without the user's answer, and once
  // the sheet has closed (another route took its place) nothing more happens.
  QCoro::Task<> _confirmChangeKey();

  AppContainer& _ref;
  OverlayHost::Handle _sheet;
  std::function<void()> _onChangeKey;
};

// Opens the menu sheet over the window of `context` (the home screen's menu button); it belongs
// to the page on top of the router now and closes when that page leaves. Completes when the
// sheet has closed.
QCoro::Task<> showMenuSheet(AppContainer& ref, QWidget& context, std::function<void()> onChangeKey);

}  // namespace qox::app
