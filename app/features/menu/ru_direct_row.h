#pragma once

#include <QString>

#include "app/views/drawn_text.h"
#include "app/views/painted_control.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class UserPrefsNotifier;

// The "RU sites direct" row: the label taking the free width and a switch at the end, in a row
// at least 44 px tall. A tap anywhere on the row, on Space or Enter, or a screen reader's press
// turns the saved flag over once; the row is one check box for screen readers, named by its
// label and checked while the flag is on ("ios-ru-direct-row").
class RuDirectRow : public PaintedControl, public DrawnText {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "ios-ru-direct-row";
  static constexpr int kMinHeight = 44;
  static constexpr QSize kSwitch{40, 24};

  explicit RuDirectRow(UserPrefsNotifier& prefs, QWidget* parent = nullptr);
  ~RuDirectRow() override;

  bool checked() const;
  // Where the switch stands, in the row's coordinates.
  QRect switchRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
  QString accessibleLabel() const override;
  QAccessible::State accessibleStates() const override;
  QStringList cutTexts() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;
  void changeEvent(QEvent* event) override;

 private:
  // Where the label stands, before the switch.
  QRectF _labelBox() const;

  UserPrefsNotifier& _prefs;
  core::Subscription _watch;
};

}  // namespace qox::app
