#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/views/painted_control.h"

class QHBoxLayout;

namespace qox::app {

class StyledLabel;

// The tappable part of a SheetRow: one button for screen readers, labelled with the title,
// checked while the row is the current choice.
class SheetRowButton : public PaintedControl {
  Q_OBJECT

 public:
  SheetRowButton(std::function<void()> onTap, QWidget* parent = nullptr);

  void setSelected(bool selected) { _selected = selected; }
  void setLabel(const QString& label) { _label = label; }

  QString accessibleLabel() const override { return _label; }
  QAccessible::State accessibleStates() const override;
  // At least the tap height, and at least what its lines need (a third line in the narrow
  // layout).
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;

 private:
  std::function<void()> _onTap;
  QString _label;
  bool _selected = false;
};

// The two-line selectable row of the location sheet: a thin line along its top edge, then the
// tappable area (at least 48 px tall) with the leading view and a column of the title (one
// line, cut with an ellipsis, in the secondary colour when selected) and the subtitle (smaller,
// dimmer, one line), and after it the trailing view when there is one. The selected mark stands
// at the end of the tappable area, or as a third line under the subtitle in the narrow layout:
// a window at most 360 px wide, or a text size that turns 14 px into more than 18 px.
class SheetRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinTapHeight = 48;
  static constexpr int kNarrowWindow = 360;

  struct Fields {
    QWidget* leading = nullptr;
    QString title = QString();
    std::optional<QString> subtitle = std::nullopt;
    bool selected = false;
    QString selectedLabel = QString();
    std::function<void()> onTap = nullptr;
    QWidget* trailing = nullptr;
    bool showSelectedLabel = true;
  };

  explicit SheetRow(Fields fields, QWidget* parent = nullptr);

  SheetRowButton* button() const { return _button; }
  StyledLabel* titleLabel() const { return _title; }
  StyledLabel* subtitleLabel() const { return _subtitle; }
  // The mark, where it stands now; hidden when the row is not selected or may not show it.
  StyledLabel* selectedMark() const;
  bool narrow() const { return _narrow; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _layOut();
  static bool _narrowFor(int windowWidth);

  Fields _fields;
  SheetRowButton* _button;
  StyledLabel* _title;
  StyledLabel* _subtitle;
  StyledLabel* _markEnd;
  StyledLabel* _markBelow;
  QPointer<QWidget> _watchedWindow;
  bool _narrow = false;
};

}  // namespace qox::app
