/*
 * Draws the four pictures of the connect-ball scene into transparent images and keeps the last set
 * for the process. The constructor renders each layer from a box function and a paint function,
 * which must agree on the extent, as paint outside the box is cut off. prepare() stores a future
 * that shared() finds and waits for. Both reach the single kept entry under keptMutex, and layers
 * already handed out outlive its replacement through shared ownership.
 */
#include "app/orb/orb_layers.h"

#include <QFuture>
#include <QPainter>
#include <QRadialGradient>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

namespace qox::app {

namespace {

constexpr double kBallShare = OrbLayers::kBallShare;
constexpr double kRingShare = OrbLayers::kRingShare;
// The halo reaches 0.6 ball sizes past the ball on every side.
constexpr double kHaloReach = 0.6;
// The lit core's glow and the base's shadow reach this far past the ball.
constexpr double kCoreGlowReach = 0.28;
constexpr double kShadowReach = 0.22;
constexpr double kShadowDrop = 0.09;

QColor rgbaColor(unsigned value) { return QColor::fromRgba(value); }

OrbLayers::Layer render(const QRectF& box, double ratio,
                        const std::function<void(QPainter&)>& paint) {
  // Rounded up so a fractional size does not lose its edge: a box 100.5 wide at ratio 1.5 needs
  // 150.75 pixels and gets 151.
  const QSize pixels(static_cast<int>(std::ceil(box.width() * ratio)),
                     static_cast<int>(std::ceil(box.height() * ratio)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so the paint functions work in logical pixels and need not know
  // the ratio.
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moves the anchor inside the image: for a box starting at (-60, -60) the anchor lands at (60,
  // 60).
  painter.translate(-box.topLeft());
  paint(painter);
  // The painter must let go of the image before it is moved out.
  painter.end();
  return {std::move(image), box};
}

// A sphere lit from the upper left: a radial gradient whose focus sits up and to the left of
// the centre.
void paintSphere(QPainter& painter, double ball, QColor light, QColor body, QColor shade) {
  const double r = ball / 2;
  // For a ball of 100 the centre is (50, 50) and the focus (31, 27.5). The radius runs 5% past the
  // edge, so the rim stops just short of the full shade colour.
  QRadialGradient sphere(QPointF(r, r), r * 1.05, QPointF(r * 0.62, r * 0.55));
  sphere.setColorAt(0, light);
  sphere.setColorAt(0.55, body);
  sphere.setColorAt(1, shade);
  painter.setPen(Qt::NoPen);
  painter.setBrush(sphere);
  painter.drawEllipse(QRectF(0, 0, ball, ball));
}

// The layers kept for the process: the last ones asked for, drawn or being drawn.
struct Kept {
  double side = 0;
  double ratio = 0;
  QFuture<std::shared_ptr<const OrbLayers>> layers;
};

// Guards `kept`. It is not held while layers are drawn or waited for.
std::mutex keptMutex;
std::optional<Kept> kept;

}  // namespace

std::shared_ptr<const OrbLayers> OrbLayers::shared(double side, double devicePixelRatio) {
  std::optional<QFuture<std::shared_ptr<const OrbLayers>>> found;
  {
    const std::lock_guard lock(keptMutex);
    // The sizes are compared exactly, so a side that differs even slightly is another scene.
    if (kept && kept->side == side && kept->ratio == devicePixelRatio) found = kept->layers;
  }
  // A preparation still drawing takes less than drawing anew.
  if (found) return found->result();
  // Drawn outside the lock, so two threads that both miss each draw their own set and the last to
  // finish is the one kept.
  auto drawn = std::make_shared<const OrbLayers>(side, devicePixelRatio);
  const std::lock_guard lock(keptMutex);
  kept = Kept{side, devicePixelRatio, QtFuture::makeReadyFuture(drawn)};
  return drawn;
}

void OrbLayers::prepare(double side, double devicePixelRatio) {
  const std::lock_guard lock(keptMutex);
  if (kept && kept->side == side && kept->ratio == devicePixelRatio) return;
  // The future is stored at once, before the drawing is finished, so a later call for the same
  // scene joins it instead of starting another.
  kept = Kept{side, devicePixelRatio, QtConcurrent::run([side, devicePixelRatio] {
                return std::shared_ptr<const OrbLayers>(
                    std::make_shared<const OrbLayers>(side, devicePixelRatio));
              })};
}

QRectF OrbLayers::ringBox(double side) {
  // Centred on the origin, the ring's anchor: a side of 400 gives r = 120 and a box from -120 to
  // 120.
  const double r = side * kRingShare / 2;
  return QRectF(-r, -r, 2 * r, 2 * r);
}

QRectF OrbLayers::baseBox(double ball) {
  const double reach = ball * kShadowReach;
  // Only the height grows by the drop, since the shadow is shifted down. A ball of 100 gives a box
  // from (-22, -22), 144 wide and 153 high, whose bottom at 131 is where the shadow ends (59 +
  // 72).
  return QRectF(-reach, -reach, ball + 2 * reach, ball + 2 * reach + ball * kShadowDrop);
}

QRectF OrbLayers::haloBox(double ball) {
  const double reach = ball * kHaloReach;
  return QRectF(-reach, -reach, ball + 2 * reach, ball + 2 * reach);
}

QRectF OrbLayers::coreBox(double ball) {
  const double reach = ball * kCoreGlowReach;
  return QRectF(-reach, -reach, ball + 2 * reach, ball + 2 * reach);
}

void OrbLayers::paintRing(QPainter& painter, double side) {
  // A thin stroke laid inside the circle's edge.
  const double stroke = std::max(1.0, side / 200);
  const QRectF box = ringBox(side);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(rgbaColor(0x66B3C89B), stroke));
  // A pen straddles its path, so the ellipse is inset by half the stroke; otherwise the outer half
  // would be cut off by ringBox.
  painter.drawEllipse(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
}

void OrbLayers::paintBase(QPainter& painter, double ball) {
  const double r = ball / 2;
  // A soft shadow under the ball.
  const QPointF shadowCentre(r, r + ball * kShadowDrop);
  QRadialGradient shadow(shadowCentre, r + ball * kShadowReach);
  shadow.setColorAt(0, rgbaColor(0x8C000000));
  // This stop lies at the ball's own radius, measured from the dropped centre: 50 / 72, about
  // 0.69, for any ball size.
  shadow.setColorAt(r / (r + ball * kShadowReach), rgbaColor(0x4D000000));
  shadow.setColorAt(1, rgbaColor(0x00000000));
  painter.setPen(Qt::NoPen);
  painter.setBrush(shadow);
  painter.drawEllipse(shadowCentre, r + ball * kShadowReach, r + ball * kShadowReach);
  // The muted-green sphere with a faint outline.
  paintBaseSphere(painter, ball);
  painter.setBrush(Qt::NoBrush);
  // The outline thickens past a ball of 84; at 168 it is 2 wide.
  painter.setPen(QPen(rgbaColor(0x33EDF1E4), std::max(1.0, ball / 84)));
  painter.drawEllipse(QRectF(0.5, 0.5, ball - 1, ball - 1));
}

void OrbLayers::paintBaseSphere(QPainter& painter, double ball) {
  paintSphere(painter, ball, rgbaColor(0xFF8E9F7A), rgbaColor(0xFF5C6B4F), rgbaColor(0xFF343F30));
}

void OrbLayers::paintHalo(QPainter& painter, double ball) {
  const double r = ball / 2;
  const double reach = r + ball * kHaloReach;
  // Brightest under the ball, fading out to nothing at its edge.
  QRadialGradient halo(QPointF(r, r), reach);
  halo.setColorAt(0, rgbaColor(0x8CD4EE8A));
  // The stop at the ball's edge is 50 / 110, about 0.45, whatever the size, and so stays below the
  // fixed stop at 0.75.
  halo.setColorAt(r / reach, rgbaColor(0x66C8E67A));
  halo.setColorAt(0.75, rgbaColor(0x1FB9D96A));
  halo.setColorAt(1, rgbaColor(0x00B9D96A));
  painter.setPen(Qt::NoPen);
  painter.setBrush(halo);
  painter.drawEllipse(QPointF(r, r), reach, reach);
}

void OrbLayers::paintCore(QPainter& painter, double ball) {
  const double r = ball / 2;
  const double reach = r + ball * kCoreGlowReach;
  // The glow around the lit ball.
  QRadialGradient glow(QPointF(r, r), reach);
  // The fade starts at about 0.58 of the reach, just inside the ball's edge at 0.64, so the sphere
  // painted next covers its beginning.
  glow.setColorAt(r / reach * 0.9, rgbaColor(0xB3DDF59A));
  glow.setColorAt(1, rgbaColor(0x00DDF59A));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(QPointF(r, r), reach, reach);
  // The bright yellow-green sphere.
  paintSphere(painter, ball, rgbaColor(0xFFF6FFD2), rgbaColor(0xFFD2EC7C), rgbaColor(0xFF95B64C));
}

OrbLayers::OrbLayers(double side, double devicePixelRatio) : _side(side), _ratio(devicePixelRatio) {
  // The ring is sized from the side, the other layers from the ball: a side of 400 gives a ball of
  // 112.
  const double ball = side * kBallShare;
  _ring = render(ringBox(side), _ratio, [side](QPainter& p) { paintRing(p, side); });
  _base = render(baseBox(ball), _ratio, [ball](QPainter& p) { paintBase(p, ball); });
  _halo = render(haloBox(ball), _ratio, [ball](QPainter& p) { paintHalo(p, ball); });
  _core = render(coreBox(ball), _ratio, [ball](QPainter& p) { paintCore(p, ball); });
}

}  // namespace qox::app
