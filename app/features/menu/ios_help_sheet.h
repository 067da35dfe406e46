#pragma once

#include <functional>

#include "app/features/menu/localized_sheet.h"

namespace qox::app {

class AppContainer;

// The help sheet: a compact SheetFrame "Help" ("ios-help-sheet") with the support chat in
// Telegram (greyed without a support link), "Report a problem", which runs onReport, and
// "Licenses", which opens the licences page over it.
class IosHelpSheet : public LocalizedSheet {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "ios-help-sheet";

  IosHelpSheet(AppContainer& ref, std::function<void()> onReport, QWidget* parent = nullptr);

 protected:
  SheetFrame* build() override;

 private:
  AppContainer& _ref;
  std::function<void()> _onReport;
};

}  // namespace qox::app
