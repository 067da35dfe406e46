/*
 * Replaces the geometry, painting and click behaviour of scroll bars and leaves every other
 * control to the Fusion base style. `handleRect` is the shared source of the handle's place:
 * `subControlRect` reports it and cuts the page areas around it, and `drawComplexControl` paints a
 * thinner stroke inside it. The area that can be grabbed is therefore wider than the stroke that
 * is seen, and both move together.
 */
#include "app/theme/qox_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

#include "app/theme/qox_theme.h"

namespace qox::app {

namespace {

// The handle along the whole track: where the value stands, as long as the page is against
// the range.
QRect handleRect(const QStyleOptionSlider& bar) {
  // For a track of 400, a range of 600 and a page of 200, the handle is 200 * 400 / 800 = 100
  // long. At position 300 it starts at 150, halfway along the 300 left free.
  const bool vertical = bar.orientation == Qt::Vertical;
  const QRect track = bar.rect;
  const int length = vertical ? track.height() : track.width();
  const int range = bar.maximum - bar.minimum;
  int handle = length;
  if (range > 0) {
    // Held as long long so that page * length cannot overflow an int; at least 1 so that the
    // handle's share is never zero or negative.
    const long long page = std::max(1, bar.pageStep);
    handle = static_cast<int>(page * length / (range + page));
  }
  // The lower bound gives way on a track shorter than the minimum length, since `std::clamp` needs
  // its low bound no higher than its high one: a track of 20 gets a handle of 20.
  handle = std::clamp(handle, std::min(QoxStyle::kHandleMinLength, length), length);
  // The span excludes the handle's own length, so at the maximum its far end meets the track's
  // end.
  const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                    length - handle, bar.upsideDown);
  return vertical ? QRect(track.left(), track.top() + start, track.width(), handle)
                  : QRect(track.left() + start, track.top(), handle, track.height());
}

}  // namespace

// The proxy style takes ownership of the Fusion style created here.
QoxStyle::QoxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int QoxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kBarExtent;
    case PM_ScrollBarSliderMin:
      return kHandleMinLength;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QRect QoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl sub, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }
  const bool vertical = bar->orientation == Qt::Vertical;
  const QRect handle = handleRect(*bar);
  switch (sub) {
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
      // No arrow buttons.
      return {};
    case SC_ScrollBarGroove:
      return bar->rect;
    case SC_ScrollBarSlider:
      return handle;
    case SC_ScrollBarSubPage:
      // A QRect built from two corners includes both, hence the 1 taken off here and added below:
      // a handle covering 150 to 249 leaves 149 as the last pixel before it and 250 as the first
      // after it. With the handle at the very start this area is empty.
      return vertical ? QRect(bar->rect.topLeft(), QPoint(bar->rect.right(), handle.top() - 1))
                      : QRect(bar->rect.topLeft(), QPoint(handle.left() - 1, bar->rect.bottom()));
    case SC_ScrollBarAddPage:
      return vertical
                 ? QRect(QPoint(bar->rect.left(), handle.bottom() + 1), bar->rect.bottomRight())
                 : QRect(QPoint(handle.right() + 1, bar->rect.top()), bar->rect.bottomRight());
    default:
      return QProxyStyle::subControlRect(control, option, sub, widget);
  }
}

void QoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // With nothing to scroll, the bar keeps its space but paints nothing.
  if (bar->maximum <= bar->minimum) return;
  const bool vertical = bar->orientation == Qt::Vertical;
  // Hovering counts only over the handle itself, not over the track; a press counts by the bar's
  // sunken state alone.
  const bool active =
      (bar->state & State_Sunken) ||
      ((bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider));
  QRectF handle = handleRect(*bar);
  // A thin stroke in the middle of the bar, clear of the content's edge.
  const double inset = (kBarExtent - kHandleThickness) / 2.0;
  // The inset is (10 - 4) / 2 = 3 on each side, which leaves 4 of the bar's 10; the 2 shortens the
  // stroke at both ends.
  handle = vertical ? handle.adjusted(inset, 2, -inset, -2) : handle.adjusted(2, inset, -2, -inset);
  QColor colour = qoxTheme().colorScheme.onSurface;
  colour.setAlphaF(active ? 0.5f : 0.28f);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(colour);
  // Half the thickness as radius makes the stroke's ends full half circles.
  const double radius = kHandleThickness / 2.0;
  painter->drawRoundedRect(handle, radius, radius);
  painter->restore();
}

int QoxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
  // A press beside the handle moves the page to the press, as a thin bar is expected to.
  if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return 1;
  // No context menu of "Scroll here", "Top", "Bottom" on a bar this thin.
  if (hint == SH_ScrollBar_ContextMenu) return 0;
  // Hints not settled above keep the base style's answer.
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace qox::app
