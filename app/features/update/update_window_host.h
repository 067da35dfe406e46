#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/update/update_offer.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;
class OverlayHost;

// An invisible view of the home screen that announces each update offer once per run in the
// update dialog, only while the home screen is in front (its page on top with nothing over it,
// start-up ready, the entry animation idle). It tries once after each change it watches (the
// offer, start-up, the entry phase, the store update entering or leaving "downloaded", the
// pages, the overlay layer emptying), when the app comes back to the foreground, and after a
// dialog closes when the offer changed meanwhile. An optional offer put off ("Later", or the
// dialog dismissed) is snoozed for a day; the snooze is asked before the dialog shows. It also
// completes a downloaded store update once it is seen. Draws nothing and takes no room.
class UpdateWindowHost : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "update-window-host";

  explicit UpdateWindowHost(AppContainer& ref, QWidget* parent = nullptr);
  ~UpdateWindowHost() override;

  // A dialog or its snooze check is in progress.
  bool showing() const { return _showing; }
  // Whether a dialog may show now.
  bool _homeInFront() const;
  // Tries the dialog for the offer (started without an awaiter; its failure is only printed).
  void tryShow(UpdateOffer offer);
  // Completes a downloaded store update once, while the home screen is in front.
  void _installPlay();

  QSize sizeHint() const override { return {0, 0}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> _show(UpdateOffer offer);
  QCoro::Task<> _resumed();
  // The host "rebuilt": one try after the current step, however many changes came together.
  void _rebuild();
  void _afterFrame();
  OverlayHost* _overlays() const;
  void _watchOverlays();

  AppContainer& _ref;
  bool _showing = false;
  bool _framePosted = false;
  bool _storeDownloaded = false;
  // The app's lifecycle state as last reported; unknown until the first report.
  std::optional<Qt::ApplicationState> _lifecycleState;
  QMetaObject::Connection _lifecycleConnection;
  core::Subscription _lifecycle;
  std::vector<core::Subscription> _watching;
  mutable QPointer<OverlayHost> _watchedOverlays;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
