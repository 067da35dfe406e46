#pragma once

#include <QProxyStyle>

namespace qox::app {

// The app's widget style: Fusion, with the scroll bars drawn as the rest of the app is: a thin
// rounded handle in the theme's text colour, faint at rest and stronger under the pointer or
// while dragged, over a see-through track, and no arrow buttons. Pages scroll only where their
// content is longer than the window; the bar then takes as little of the width as it can.
class QoxStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // The bar's width (or height, lying down), the handle's thickness in it, the handle's least
  // length.
  static constexpr int kBarExtent = 10;
  static constexpr int kHandleThickness = 4;
  static constexpr int kHandleMinLength = 32;

  QoxStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace qox::app
