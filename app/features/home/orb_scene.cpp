/*
 * Draws a ball that slides between three poses and takes the taps on its square. New fields choose
 * a target offset and glow; two controllers run from the values now on screen to those targets,
 * and a third loops the breathing while the scene is on and motion is allowed. Positions and
 * opacities are not stored but computed from the fields, the controllers and the side whenever
 * they are asked for, so each controller tick only has to request a repaint. Painting copies
 * ready-made layers, held for the current side and device pixel ratio.
 */
#include "app/features/home/orb_scene.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/orb/orb_layers.h"

namespace qox::app {

namespace {

// The resting ball's top left corner as a share of the square's side, the same on both axes.
constexpr double kBallStart = 0.36;
// The ring grows from this share of its size as the home screen reveals it.
constexpr double kRingFrom = 0.467;

// Eases both the slide and the fade, so the ball and its glow change alike.
const QEasingCurve& slideCurve() {
  static const QEasingCurve curve = cubicBezier(0.35, 0, 0.2, 1);
  return curve;
}

const QEasingCurve& breathHalfCurve() {
  static const QEasingCurve curve = cubicBezier(0.45, 0, 0.55, 1);
  return curve;
}

// The curve at the progress, exactly 0 and 1 at the ends, so a faded glow is gone for good.
double eased(const QEasingCurve& curve, double progress) {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  return curve.valueForProgress(progress);
}

// A point on the device pixel grid, so cached layers are copied without resampling.
QPointF snapped(QPointF at, double ratio) {
  return QPointF(std::round(at.x() * ratio) / ratio, std::round(at.y() * ratio) / ratio);
}

}  // namespace

double OrbScene::sideFor(double availableWidth) {
  return std::clamp(availableWidth, 0.0, kMaxSide);
}

// Rounded up to a whole number, so the margin is not smaller than the layers' share and the square
// starts on a whole logical pixel.
int OrbScene::bleedFor(double side) {
  return static_cast<int>(std::ceil(side * OrbLayers::kBleed));
}

double OrbScene::breathingCurve(double floor, double t) {
  // With floor 0.8, t = 0.25 is half way through the rise: the symmetric curve gives 0.5 and the
  // result is 0.8 + 0.2 * 0.5 = 0.9. On the way down t = 0.75 gives 1 - 0.2 * 0.5 = 0.9 again.
  t = std::clamp(t, 0.0, 1.0);
  if (t <= 0.5) return floor + (1 - floor) * eased(breathHalfCurve(), t / 0.5);
  return 1 - (1 - floor) * eased(breathHalfCurve(), (t - 0.5) / 0.5);
}

// Inverts the easing curve, since equal steps of opacity need unequal steps of time. With 20
// steps, step 10 has share 0.5, which the curve reaches at progress 0.5, so it yields the stops
// 0.25 and 0.75. The list is computed once and shared.
const std::vector<double>& OrbScene::breathStops() {
  static const std::vector<double> stops = [] {
    std::vector<double> values;
    for (int step = 0; step < kBreathSteps; ++step) {
      // Where the half's curve reaches the step's share, found by halving its interval.
      const double share = static_cast<double>(step) / kBreathSteps;
      // The search relies on the curve rising throughout. Fifty halvings leave an interval of
      // 2^-50, far finer than a frame needs.
      double low = 0;
      double high = 1;
      for (int i = 0; i < 50; ++i) {
        const double mid = (low + high) / 2;
        (eased(breathHalfCurve(), mid) < share ? low : high) = mid;
      }
      // Step 0 is set by hand because the search would end on a tiny positive number instead of
      // exactly 0.
      const double progress = step == 0 ? 0 : high;
      // The same share going up in the first half and coming down in the second.
      values.push_back(progress / 2);
      values.push_back(0.5 + progress / 2);
    }
    // The loop adds a stop of each half in turn (0, 0.5, and so on), so the values have to be put
    // in rising order.
    std::sort(values.begin(), values.end());
    return values;
  }();
  return stops;
}

OrbScene::OrbScene(core::Scheduler& scheduler, QWidget* parent)
    : PaintedControl(parent),
      _slide(std::make_unique<AnimationController>(scheduler, kSlide, _motion, this)),
      _glow(std::make_unique<AnimationController>(scheduler, kSlide, _motion, this)),
      _breath(std::make_unique<AnimationController>(scheduler, kBreath, _motion, this)),
      _ballKey(QString::fromLatin1(entryHomeBallKey), *this, [this] { return ballRect(); }) {
  setObjectName(QStringLiteral("orb-scene"));
  setAttribute(Qt::WA_TranslucentBackground);
  // The hand shows over the square only, where a press taps.
  setMouseTracking(true);
  unsetCursor();
  // Both controllers start at their end, so the ball and the glow read as arrived instead of about
  // to move.
  _slide->setValue(1);
  _glow->setValue(1);
  _slideTicks = _slide->listen([this](double) { update(); });
  _glowTicks = _glow->listen([this](double) { update(); });
  // Only the halo and the lit core breathe: the frames repaint their box alone.
  _breath->setFrameStops(breathStops());
  _breathTicks = _breath->listen([this](double) {
    // A breath has nothing to show while the glow or the ball is invisible, so no repaint is asked
    // for.
    if (glowOpacity() > 0 && ballOpacity() > 0) update(breathRect());
  });
  // The side already equals kMaxSide here; it is the size comparison in setSide() that lets this
  // first call through to resize the widget.
  setSide(kMaxSide);
  // At creation the ball stands in its pose without moving there.
  _slideFrom = _slideTo = _wantedOffset();
  _glowFrom = _glowTo = _wantedGlow();
  _syncBreathing();
}

OrbScene::~OrbScene() = default;

void OrbScene::setSide(double side) {
  // The lower limit keeps the side positive, so the layers are not requested for an empty square.
  side = std::clamp(side, 1.0, kMaxSide);
  if (side == _side && size() == sizeHint()) return;
  _side = side;
  const int extent = static_cast<int>(std::ceil(_side)) + 2 * bleed();
  resize(extent, extent);
  updateGeometry();
  update();
}

QSize OrbScene::sizeHint() const {
  const int extent = static_cast<int>(std::ceil(_side)) + 2 * bleed();
  return QSize(extent, extent);
}

void OrbScene::setFields(OrbSceneFields fields) {
  // This and the next comparison need the old fields, so they come before the move.
  const bool relabel = fields.label != _fields.label;
  const bool wasOn = _on();
  _fields = std::move(fields);
  // Set before _syncBreathing(), which reads it to decide whether the loop may run.
  _motion.set(_fields.motion);
  _retarget();
  _syncBreathing();
  if (relabel) {
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
  }
  if (wasOn != _on()) {
    // The bit says which state changed, not its new value; a screen reader gets that from
    // accessibleStates().
    QAccessible::State checked;
    checked.checked = true;
    QAccessibleStateChangeEvent toggled(this, checked);
    QAccessible::updateAccessibility(&toggled);
  }
  update();
}

bool OrbScene::livePose() const { return _fields.live && _fields.reveal > 0; }

bool OrbScene::_on() const { return livePose() && _fields.state == core::TunnelState::connected; }

bool OrbScene::_connecting() const {
  return livePose() && (_fields.connecting || _fields.state == core::TunnelState::connecting);
}

QPointF OrbScene::_wantedOffset() const {
  // Tested before connecting, so a connected scene goes to its outer pose even if the connecting
  // flag is still set.
  if (_on()) return kOnOffset;
  if (_connecting()) return kConnectingOffset;
  return {};
}

double OrbScene::_wantedGlow() const {
  if (_on()) return 1;
  if (_connecting()) return kConnectingGlow;
  return 0;
}

// A new pose starts a full slide (and fade) from wherever the ball (and glow) stands now.
void OrbScene::_retarget() {
  const QPointF offset = _wantedOffset();
  // Compared with the target and not with the present position, so repeated updates during a slide
  // leave it running.
  if (offset != _slideTo) {
    // Must be read before the target and the controller change, as ballOffset() is computed from
    // both. If connecting is interrupted at half of the eased way, the ball stands at (0.25,
    // -0.23) and the slide to (1.26, -1.16) starts there without a jump.
    _slideFrom = ballOffset();
    _slideTo = offset;
    _slide->setValue(0);
    _slide->forward();
  }
  const double glow = _wantedGlow();
  if (glow != _glowTo) {
    _glowFrom = glowOpacity();
    _glowTo = glow;
    _glow->setValue(0);
    _glow->forward();
  }
}

void OrbScene::_syncBreathing() {
  if (_on() && _motion.get()) {
    // The check keeps a field update in the middle of a breath from starting the loop again.
    if (!_breath->isAnimating()) _breath->repeat();
  } else {
    // Also forgets a loop that waits for motion to come back.
    _breath->stop();
  }
}

QPointF OrbScene::ballOffset() const {
  const double t = eased(slideCurve(), _slide->value());
  return _slideFrom + (_slideTo - _slideFrom) * t;
}

double OrbScene::glowOpacity() const {
  const double t = eased(slideCurve(), _glow->value());
  return std::clamp(_glowFrom + (_glowTo - _glowFrom) * t, 0.0, 1.0);
}

double OrbScene::haloOpacity() const {
  // Without motion the opacity is fixed, whatever value the breath controller was left at.
  if (!_motion.get()) return kStillGlow;
  return breathingCurve(kHaloFloor, _breath->value());
}

double OrbScene::coreOpacity() const {
  if (!_motion.get()) return kStillGlow;
  return breathingCurve(kCoreFloor, _breath->value());
}

QRectF OrbScene::sceneRect() const { return QRectF(bleed(), bleed(), _side, _side); }

double OrbScene::ringScale() const {
  // Reveal 0.5 gives 0.467 + 0.533 * 0.5 = 0.7335 of the full size. The clamp keeps a reveal
  // outside 0 to 1 from shrinking or growing the ring further.
  return kRingFrom + (1 - kRingFrom) * std::clamp(_fields.reveal, 0.0, 1.0);
}

double OrbScene::ringOpacity() const { return std::clamp(_fields.reveal, 0.0, 1.0); }

QRectF OrbScene::ringRect() const {
  const double size = _side * OrbLayers::kRingShare * ringScale();
  const QPointF centre = sceneRect().center();
  return QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size);
}

QRectF OrbScene::ballRect() const {
  const double ball = _side * OrbLayers::kBallShare;
  // With a side of 300 the ball rests 108 from the square's left and top edges; the bleed is
  // already part of sceneRect().
  const QPointF rest = sceneRect().topLeft() + QPointF(kBallStart, kBallStart) * _side;
  return QRectF(rest + ballOffset() * ball, QSizeF(ball, ball));
}

QRect OrbScene::breathRect() const {
  const QRectF ball = ballRect();
  const double side = ball.width();
  const QRectF halo = OrbLayers::haloBox(side).united(OrbLayers::coreBox(side));
  // Whole pixels around it, and one more for the layers' snapping to the device grid.
  return halo.translated(ball.topLeft()).toAlignedRect().adjusted(-1, -1, 1, 1);
}

QAccessible::State OrbScene::accessibleStates() const {
  QAccessible::State state;
  state.checkable = true;
  state.checked = _on();
  return state;
}

void OrbScene::activate() {
  if (_fields.onTap) _fields.onTap();
}

bool OrbScene::_inSquare(QPointF at) const { return sceneRect().contains(at); }

void OrbScene::mouseMoveEvent(QMouseEvent* event) {
  if (_inSquare(event->position())) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  // Only the cursor is handled here; the move itself goes on to the parent.
  event->ignore();
}

void OrbScene::leaveEvent(QEvent* event) {
  unsetCursor();
  PaintedControl::leaveEvent(event);
}

void OrbScene::mousePressEvent(QMouseEvent* event) {
  if (!_inSquare(event->position())) {
    event->ignore();
    return;
  }
  // Accepting the press makes Qt deliver the matching release here, even if the pointer has left
  // the widget by then.
  event->accept();
}

void OrbScene::mouseReleaseEvent(QMouseEvent* event) {
  // The tap counts on release, so dragging out of the square before letting go cancels it.
  if (event->button() != Qt::LeftButton || !_inSquare(event->position())) {
    event->ignore();
    return;
  }
  activate();
}

const OrbLayers& OrbScene::_layers() {
  const double ratio = devicePixelRatioF();
  // Fetched again when the side changes or the widget comes to a screen with another pixel ratio;
  // otherwise each frame reuses the same images.
  if (!_cache || _cache->side() != _side || _cache->devicePixelRatio() != ratio) {
    _cache = OrbLayers::shared(_side, ratio);
  }
  return *_cache;
}

void OrbScene::paintScene(QPainter& painter) {
  const OrbLayers& layers = _layers();
  const double ratio = layers.devicePixelRatio();
  const double ringShown = ringOpacity();
  if (ringShown > 0) {
    painter.setOpacity(ringShown);
    const double scale = ringScale();
    const QPointF centre = sceneRect().center();
    const OrbLayers::Layer& ring = layers.ring();
    // At full size the image is copied to the pixel grid. While the ring grows it is scaled
    // smoothly, and save and restore keep that hint away from the ball's layers.
    if (scale >= 1) {
      painter.drawImage(snapped(centre + ring.box.topLeft(), ratio), ring.image);
    } else {
      painter.save();
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      const QRectF box(centre + ring.box.topLeft() * scale, ring.box.size() * scale);
      painter.drawImage(box, ring.image);
      painter.restore();
    }
  }
  if (ballOpacity() > 0) {
    const QPointF ball = ballRect().topLeft();
    painter.setOpacity(ballOpacity());
    painter.drawImage(snapped(ball + layers.base().box.topLeft(), ratio), layers.base().image);
    // Opacities multiply: a glow of 0.48 with the halo at 0.8 draws the halo at 0.384. The halo
    // goes over the ball's base and the core over both.
    const double glow = glowOpacity() * ballOpacity();
    if (glow > 0) {
      painter.setOpacity(glow * haloOpacity());
      painter.drawImage(snapped(ball + layers.halo().box.topLeft(), ratio), layers.halo().image);
      painter.setOpacity(glow * coreOpacity());
      painter.drawImage(snapped(ball + layers.core().box.topLeft(), ratio), layers.core().image);
    }
  }
  // The painter is used again for the focus ring, which must not inherit the last layer's opacity.
  painter.setOpacity(1);
}

void OrbScene::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintScene(painter);
  painter.setRenderHint(QPainter::Antialiasing);
  focusRing().paint(painter, sceneRect(), _side / 2);
}

}  // namespace qox::app
