#pragma once

#include <QString>

#include <functional>

#include "app/views/painted_control.h"

namespace qox::app {

// The favourite star at the end of a location row: "★" in the accent colour for a favourite,
// "☆" in a dim green otherwise, centred in a 44 x 44 px target with a round hover and press
// shade. A tap runs onToggle. Screen readers read one toggle button, checked for a favourite,
// named by the action and the place ("Add to favorites: Germany, Frankfurt"); the glyph is not
// read.
class FavoriteStar : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr QSize kTarget{44, 44};
  static constexpr double kGlyphSize = 25;

  // `place` is the country, then ", " and the city when there is one.
  FavoriteStar(bool favorite, QString place, std::function<void()> onToggle,
               QWidget* parent = nullptr);

  bool favorite() const { return _favorite; }
  QString glyph() const;
  QColor glyphColor() const;

  QString accessibleLabel() const override;
  QAccessible::State accessibleStates() const override;

  QSize sizeHint() const override { return kTarget; }
  QSize minimumSizeHint() const override { return kTarget; }

 protected:
  void activate() override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool _favorite;
  QString _place;
  std::function<void()> _onToggle;
  bool _pressed = false;
};

}  // namespace qox::app
