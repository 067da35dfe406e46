#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;
class AutoExitLocation;
class OverlayHost;
class SheetFrame;
class SheetRow;

// The location sheet, "Choose country": the automatic "Best server" row and one row per catalog
// location, the favourites first, each with its star. Opening it starts one refresh of the
// catalog (at most 15 s waited for); a refresh that fails, ends outside phase ready or leaves a
// message shows "Could not load the country list" with "Try again" above the rows, which stay
// usable. While the subscription is inactive, refused, over its device limit, being deleted,
// empty or unreadable, the sheet offers no choice, only a line saying why. A row's tap hands its
// tag to the tunnel controller and closes the sheet once that is done; a star toggles the
// favourite and leaves the sheet open. The sheet follows the subscription, the preferences, the
// exit the automatic choice uses now (which it watches for as long as it lives) and the backup
// route; after a wait it changes only while it is still open.
class ServerSheetBody : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kRefreshBudget{15};
  // The body shows four and a half rows of 58 px at the user's text size.
  static constexpr double kRowHeight = 58;
  static constexpr double kRowsShown = 4.5;

  // `close` closes the sheet (the overlay that holds it).
  ServerSheetBody(AppContainer& ref, std::function<void()> close, QWidget* parent = nullptr);
  ~ServerSheetBody() override;

  bool refreshing() const { return _refreshing; }
  bool failed() const { return _failed; }
  SheetFrame* frame() const { return _frame; }
  // The "Best server" row; null while the sheet offers no choice.
  SheetRow* autoRow() const;
  // The location rows in the order they stand; each carries its location's "locationId" and
  // the "tag" it selects as properties.
  std::vector<SheetRow*> locationRows() const;
  // The line that says why nothing or not everything can be shown; null when there is none.
  QWidget* notice() const;
  // "Try again"; null unless the refresh failed.
  QWidget* retryButton() const;

  // Refreshes the catalog, unless a refresh of the sheet already runs.
  QCoro::Task<> refresh();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Builds the frame anew (its title is in the view's language), then its content.
  void _buildFrame();
  // Builds the content of the frame's body from the state as it stands.
  void _buildContent();
  QWidget* _autoRowView(bool selected);
  QCoro::Task<> _choose(QString tag);
  bool _open() const;

  AppContainer& _ref;
  std::function<void()> _close;
  std::unique_ptr<AutoExitLocation> _autoExit;
  bool _refreshing = false;
  bool _failed = false;
  SheetFrame* _frame = nullptr;
  QPointer<QWidget> _content;
  core::Subscription _onSnapshot;
  core::Subscription _onPrefs;
  core::Subscription _onAutoExit;
  core::Subscription _onFallback;
};

// Opens the location sheet in the overlay layer of the context's window and completes when it
// has closed. With a page, the sheet closes when that router page leaves. Without an overlay
// layer nothing opens.
QCoro::Task<> showServerSheet(QWidget& context, AppContainer& ref,
                              std::optional<std::uint64_t> page = std::nullopt);
QCoro::Task<> showServerSheet(OverlayHost& host, AppContainer& ref,
                              std::optional<std::uint64_t> page = std::nullopt);

}  // namespace qox::app
