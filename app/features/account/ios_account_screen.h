#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/shell/overlay_host.h"
#include "app/views/svg_images.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;
class IosSheetAction;
class LiveRegion;
class ProgressMark;
class SheetFrame;
class StyledLabel;

// The account sheet: the signed-in e-mail and the way into the personal account on the
// service's site, the access term, the access key with its change, the two legal documents,
// sign-out and deletion with the states of a pending deletion. It follows the account state
// and leaves every account operation to the account controller; it opens links outside the app
// through the container's launcher. Each wait ends in nothing once the sheet's page has left
// the router (or the sheet is gone). The one-time link into the personal account is never
// written anywhere.
class IosAccountScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kPanelKey = "ios-account-panel";

  // The legal documents the sheet opens.
  enum class Document { privacy, terms };

  // The page is the router page the sheet stands on: dialogs close with it, and replies that
  // come after it left change nothing.
  IosAccountScreen(AppContainer& ref, std::optional<std::uint64_t> page = std::nullopt,
                   QWidget* parent = nullptr);
  ~IosAccountScreen() override;

  SheetFrame* frame() const { return _frame; }

  bool opening() const { return _opening; }
  bool signOutDialogShown() const { return _signOutDialog; }
  bool openFailed() const { return _openFailed; }
  std::optional<Document> failedDocument() const { return _failedDocument; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Rows;

  void _makeFrame();
  void _refresh();
  bool _shown(const QPointer<IosAccountScreen>& self) const;
  void _run(QCoro::Task<> task, const char* what);
  // Dialogs of the sheet close when its page leaves.
  OverlayOptions _dialogOptions() const;

  QCoro::Task<> _openCabinet();
  QCoro::Task<> _logout();
  QCoro::Task<> _confirmDelete();
  QCoro::Task<> _document(Document document);
  QCoro::Task<> _changeKey();

  IosSheetAction* _action(const char* key, const QString& label, std::optional<QoxIcon> icon,
                          std::function<void()> onTap, bool chevron = false,
                          QColor color = QColor(), bool external = false);
  LiveRegion* _notice(const char* key, bool error);

  AppContainer& _ref;
  std::optional<std::uint64_t> _page;
  core::Subscription _account;
  SheetFrame* _frame = nullptr;
  std::unique_ptr<Rows> _rows;

  bool _opening = false;
  bool _signOutDialog = false;
  bool _openFailed = false;
  std::optional<Document> _failedDocument;
};

}  // namespace qox::app
