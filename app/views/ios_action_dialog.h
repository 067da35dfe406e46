#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/views/accessible_control.h"

class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class AppContainer;
class BusyIndicator;
class LiveRegion;
class QoxButton;
class StyledLabel;

// The app-wide modal dialog: a heading, an optional dimmer body text, an optional extra view,
// an optional error line (read out as soon as it shows), a filled primary button and an
// optional text secondary button, in one start-aligned column that scrolls inside a box
// exactly 360 px wide (narrower only when the window leaves less room). While busy a small
// spinner stands before the primary label and both buttons are disabled; a button without its
// action is disabled; destructive turns only the primary button to the error colours. The
// dialog is one node named by its title for screen readers. It shows what its fields say and
// reads nothing of the app's state; the shell's overlay layer shows it (OverlayHost), and its
// actions close it with a result.
class IosActionDialog : public QWidget, public AccessibleScope {
  Q_OBJECT

 public:
  struct Fields {
    QString title = QString();
    std::optional<QString> body = std::nullopt;
    // Owned by the dialog once given.
    QWidget* content = nullptr;
    std::optional<QString> error = std::nullopt;
    QString primaryLabel = QString();
    std::function<void()> onPrimary = nullptr;
    // None: there is no secondary button, whatever onSecondary holds.
    std::optional<QString> secondaryLabel = std::nullopt;
    std::function<void()> onSecondary = nullptr;
    bool busy = false;
    bool destructive = false;
  };

  static constexpr int kWidth = 360;
  static constexpr const char* kPrimaryKey = "ios-dialog-primary";
  static constexpr const char* kSecondaryKey = "ios-dialog-secondary";

  // The container gives the spinner its clock and the motion rule.
  IosActionDialog(AppContainer& ref, Fields fields, QWidget* parent = nullptr);
  ~IosActionDialog() override;

  const Fields& fields() const { return _fields; }
  // Shows new fields (the same content view may be given again).
  void setFields(Fields fields);

  QoxButton* primaryButton() const { return _primary; }
  // Null when there is no secondary button.
  QoxButton* secondaryButton() const { return _secondary; }
  StyledLabel* titleLabel() const { return _title; }
  StyledLabel* bodyLabel() const { return _body; }
  LiveRegion* errorLine() const { return _error; }
  const BusyIndicator& spinner() const { return *_spinner; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QString accessibleLabel() const override { return _fields.title; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _apply();
  int _columnHeight(int width) const;

  Fields _fields;
  QScrollArea* _scroll;
  QWidget* _column;
  QVBoxLayout* _layout;
  StyledLabel* _title;
  StyledLabel* _body;
  QPointer<QWidget> _content;
  LiveRegion* _error;
  QoxButton* _primary;
  QoxButton* _secondary = nullptr;
  std::unique_ptr<BusyIndicator> _spinner;
};

}  // namespace qox::app
