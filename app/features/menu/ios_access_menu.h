#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/menu/localized_sheet.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;

// The app menu: a compact SheetFrame "Menu" whose rows are, top to bottom, the access-key card
// and "Change key" (builds without the account sign-in) or "Account" (with it), the caption
// "Connection", the "RU sites direct" switch, a gap, "Help" and the channel in Telegram, and
// "Check access" while the account reports an error. Rows follow the preferences and the
// account state as they change. "Account" closes the menu and opens the account screen; "Help"
// opens the help sheet, whose "Report a problem" closes it and then runs onReport.
class IosAccessMenu : public LocalizedSheet {
  Q_OBJECT

 public:
  IosAccessMenu(AppContainer& ref, std::function<void()> onReport,
                std::function<void()> onChangeKey, QWidget* parent = nullptr);
  ~IosAccessMenu() override;

  // The rows shown, top to bottom.
  std::vector<QWidget*> rows() const;

 protected:
  SheetFrame* build() override;

 private:
  void _follow();
  void _openAccount();
  // Started without an awaiter.
  QCoro::Task<> _showHelp();

  AppContainer& _ref;
  std::function<void()> _onReport;
  std::function<void()> _onChangeKey;
  QPointer<QWidget> _check;
  std::vector<QPointer<QWidget>> _rows;
  core::Subscription _account;
};

}  // namespace qox::app
