#pragma once

#include <QRectF>

class QFocusEvent;
class QPainter;

namespace qox::app {

// The ring a painted control draws while it has keyboard focus, in the theme's focus colour.
// Focus that came with a click or with the window's activation draws none, as a browser's
// :focus-visible, so a mouse user sees no ring on what was just clicked.
class FocusRing {
 public:
  void focusIn(const QFocusEvent& event);
  void focusOut() { _shown = false; }
  bool shown() const { return _shown; }

  // Draws the ring just inside the box when it is shown.
  void paint(QPainter& painter, const QRectF& box, double radius) const;

 private:
  bool _shown = false;
};

}  // namespace qox::app
