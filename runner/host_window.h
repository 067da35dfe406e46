#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "app/app_entry.h"
#include "core/runtime/method_channel.h"
#include "core/runtime/scheduler.h"
#include "runner/base_window.h"
#include "runner/link_queue.h"
#include "runner/primary_window.h"
#include "runner/tray_notice.h"
#include "runner/tray_shell.h"

namespace qox::runner {

// The first instance's main window: it loads the app, opens the runner's ends of "qox/handoff"
// (links handed over by later starts) and "qox/system" (the tray notice), puts the app's root
// view in the window, and stays alive hidden when closed while the tray notice is shown.
class HostWindow final : public BaseWindow, public PrimaryWindow {
 public:
  // Loads the app; app::startApp unless a test gives its own.
  using AppStarter = std::function<void(app::AppHost)>;

  HostWindow(core::Scheduler& scheduler, std::unique_ptr<TrayShell> trayShell,
             AppStarter startApp = app::startApp);
  ~HostWindow() override;

  // PrimaryWindow. The window is made once; a second create answers false.
  bool create(const QString& title, QPoint origin, QSize size,
              std::optional<QString> startLink) override;
  bool onLinkCopyData(const QByteArray& record) override;
  void bringForward() override;

  // The runner's handlers of the two channels.
  QCoro::Task<QVariant> handleHandoffCall(core::MethodCall call);
  QCoro::Task<QVariant> handleSystemCall(core::MethodCall call);

  // The string under `key` when `arguments` is a map holding a non-empty string there; else
  // an empty string.
  static QString readStringArgument(const QVariant& arguments, const QString& key);

  bool hiddenByClose() const { return _hiddenByClose; }
  const TrayNotice& trayNotice() const { return _trayNotice; }

 protected:
  void beforeDestroy() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showRootView(QWidget* view);
  void onTrayResult(TrayCallbackResult result);
  void comeForward();

  core::Scheduler& _scheduler;
  AppStarter _startApp;
  std::shared_ptr<core::MethodChannel> _handoffChannel;
  LinkQueue _linkQueue;
  std::shared_ptr<core::MethodChannel> _systemChannel;
  TrayNotice _trayNotice;
  bool _hiddenByClose = false;
};

}  // namespace qox::runner
