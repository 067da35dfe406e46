#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/views/svg_images.h"

class QVBoxLayout;

namespace qox::app {

class AppContainer;
class IosSheetAction;
class LiveRegion;

// A row that opens a Telegram link outside the app (launchExternal, as an external
// application). When the last attempt failed (an error, or the launcher answering false), the
// line "Could not open Telegram" follows it, read out as it shows, and a row "Open in browser"
// that tries the link again in the browser view. The next success hides both.
class IosTelegramRow : public QWidget {
  Q_OBJECT

 public:
  IosTelegramRow(AppContainer& ref, const QString& label, QUrl uri, QoxIcon icon,
                 QWidget* parent = nullptr);

  bool failed() const { return _failed; }
  IosSheetAction* action() const { return _action; }
  LiveRegion* failureLine() const { return _failure; }
  // Null until it first shows.
  IosSheetAction* browserRow() const { return _browser; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  // Started without an awaiter; the launcher's errors count as a failure.
  QCoro::Task<> _open(bool browser);

  AppContainer& _ref;
  QUrl _uri;
  bool _failed = false;
  QVBoxLayout* _layout;
  IosSheetAction* _action;
  LiveRegion* _failure;
  IosSheetAction* _browser = nullptr;
};

}  // namespace qox::app
