#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/features/update/update_description.h"
#include "app/views/accessible_control.h"
#include "core/runtime/subscription.h"

class QBoxLayout;

namespace qox::app {

class AppContainer;
class QoxButton;
class StyledLabel;

// The update banner under the location card: one rounded box with an update icon, what the
// update is doing ("Downloading 1.4.0… 42%") and, when there is a next step, a filled button
// for it; a thin progress bar under that row while a download runs. It follows the update flow
// while the flow holds a release, the phone store's update otherwise, and is hidden while
// neither has anything to say. Screen readers read it as one element: a button labelled with
// the message and the action when there is a step to take, the message alone otherwise.
class UpdateAvailableRow : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "update-banner";
  static constexpr const char* kButtonKey = "update-banner-action";
  static constexpr int kRadius = 18;
  static constexpr double kIconSize = 22;
  static constexpr int kProgressHeight = 4;

  explicit UpdateAvailableRow(AppContainer& ref, QWidget* parent = nullptr);
  ~UpdateAvailableRow() override;

  // What the banner shows now; none while it is hidden.
  const std::optional<UpdateDescription>& description() const { return _description; }
  QString message() const;
  StyledLabel* messageLabel() const { return _message; }
  QoxButton* actionButton() const { return _button; }
  // Whether the progress bar shows, and the fraction it stands at.
  bool progressShown() const { return _progressShown; }
  double progress() const { return _progress; }
  // The button stands under the message, at the end, when beside it the message would have
  // less room than its longest word (a narrow window); beside it otherwise.
  bool buttonBelow() const;

  QAccessible::Role accessibleRole() const override;
  QString accessibleLabel() const override;
  bool accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void _refresh();
  void _run();
  void _fitRow();

  AppContainer& _ref;
  std::optional<UpdateDescription> _description;
  bool _progressShown = false;
  double _progress = 0;
  StyledLabel* _message;
  QoxButton* _button;
  QBoxLayout* _row;
  QWidget* _bar;
  core::Subscription _flow;
  core::Subscription _store;
};

}  // namespace qox::app
