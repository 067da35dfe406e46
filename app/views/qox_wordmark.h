#pragma once

#include <QColor>
#include <QImage>
#include <QRgb>
#include <QSizeF>
#include <QWidget>

#include <cstddef>

#include "app/views/accessible_control.h"

namespace qox::app {

// The product's wordmark: "QOX" in Latin letters, or "КОХ" in Cyrillic ones when the view's
// language is Russian, with a light-green dot resting on the baseline. For a height h the
// letters are 0.72 h tall and the image box is 0.72 h * 4759 / 1440 wide and
// 0.72 h * 1520 / 1440 tall (the proportions of the image's view box); the image is drawn
// fitted (contain) and centred in the widget. Screen readers read one label, the product name
// in the same script; the image itself is not read out.
class QoxWordmark : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  QoxWordmark(double height, QColor color, QWidget* parent = nullptr);

  // The image box of a wordmark of height h.
  static QSizeF boxSize(double height);
  // "КОХ" under the Russian locale, "QOX" otherwise.
  QString productName() const;
  bool cyrillic() const;

  // The image of a script in a colour drawn into the pixels (fitted, contain), made the first
  // time it is asked for and kept for the rest of the process; null when it cannot be drawn.
  static QImage image(bool cyrillic, QRgb color, QSize pixels);
  // How many (script, colour, pixels) images have been made so far.
  static std::size_t cachedImages();

  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleLabel() const override { return productName(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double _height;
  QColor _color;
};

}  // namespace qox::app
