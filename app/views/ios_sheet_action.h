#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

#include "app/views/drawn_text.h"
#include "app/views/painted_control.h"
#include "app/views/svg_images.h"
#include "app/views/tap_height_floor.h"

namespace qox::app {

// The text button of an IosSheetAction row: at least 40 px tall on its own, content at the
// centre left: the dimmed icon, the label taking the rest of the width (in its colour while it
// has an action, greyed without), and the trailing arrow up and right (a row that leaves the
// app) or chevron. One button for screen readers, labelled with the label; the icons are not
// read.
class SheetActionButton : public PaintedControl, public DrawnText {
  Q_OBJECT

 public:
  static constexpr int kMinHeight = 40;

  struct Fields {
    QString label = QString();
    std::function<void()> onTap = nullptr;
    std::optional<QoxIcon> icon = std::nullopt;
    bool external = false;
    QColor color = QColor();
    bool trailing = true;
  };

  explicit SheetActionButton(Fields fields, QWidget* parent = nullptr);

  const Fields& fields() const { return _fields; }
  QColor labelColor() const;

  // One line of the label; a label longer than the row wraps, and the row grows with it.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QString accessibleLabel() const override { return _fields.label; }
  QStringList cutTexts() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;

 private:
  // Where the label stands at the width, between the icon and the trailing arrow.
  QRectF _labelBox(int width) const;

  Fields _fields;
};

// A full-width row button of the sheets and the app menu: SheetActionButton over a tap floor of
// 44 px (TapHeightFloor). The row with onTap unset is greyed and ignores taps.
class IosSheetAction : public TapHeightFloor {
  Q_OBJECT

 public:
  static constexpr int kTapFloor = 44;

  // A colour left invalid is the main text colour.
  IosSheetAction(const QString& label, std::function<void()> onTap,
                 std::optional<QoxIcon> icon = std::nullopt, bool external = false,
                 QColor color = QColor(), bool trailing = true, QWidget* parent = nullptr);

  SheetActionButton* button() const { return static_cast<SheetActionButton*>(row()); }
};

}  // namespace qox::app
