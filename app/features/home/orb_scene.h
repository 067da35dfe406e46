#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/container/state.h"
#include "app/theme/animation_controller.h"
#include "app/views/measured_views.h"
#include "app/views/painted_control.h"
#include "core/engine/tunnel_state.h"

namespace qox::app {

class OrbLayers;

// What the home screen tells the ball scene.
struct OrbSceneFields {
  core::TunnelState state = core::TunnelState::disconnected;
  // A connection is being made (the pending kind says so, or the tunnel is connecting).
  bool connecting = false;
  bool motion = true;
  // What a tap will do, for screen readers.
  QString label;
  std::function<void()> onTap;
  // False while another view shows the ball (the entry animation): the ball is then not drawn,
  // but it keeps its place and can be measured.
  bool live = true;
  // How far the home screen has revealed the ring, 0 to 1.
  double reveal = 1;
};

// The connect control: a ball resting in a thin ring. Connecting, the ball stops half way out
// of the ring, up and to the right; connected, it rests outside the ring, lit, and breathes.
// The whole square of the scene takes the tap; the control is one checkable button for screen
// readers, checked while the ball is out, with no parts of its own.
//
// The widget is the square grown by a margin on every side (bleed), in which the glow reaches
// past the square without being cut; presses there go to the widget below. The ball's box is
// measurable under entryHomeBallKey while the scene is shown, whether the ball is drawn or not.
class OrbScene : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr double kMaxSide = 300;
  static constexpr core::Duration kSlide = std::chrono::milliseconds(850);
  static constexpr core::Duration kBreath = std::chrono::milliseconds(5200);
  // The breathing moves in equal steps of the halo's opacity, a frame a step: kBreathSteps
  // steps from its floor to 1 and as many back, 40 frames a breath (7.7 a second on average,
  // 14 where the curve is steepest, 2.3 where it turns). A step of 0.2 / 20 moves no pixel of
  // the scene by more than two levels of 255, as far as the smallest change of a layer's
  // opacity moves it at any frame rate; 10 frames a second moved some by three.
  static constexpr int kBreathSteps = 20;
  // The ball's offset in its outer and half-way poses, in ball sizes (y downwards).
  static constexpr QPointF kOnOffset{1.26, -1.16};
  static constexpr QPointF kConnectingOffset{0.5, -0.46};
  // The glow's opacity in the half-way pose.
  static constexpr double kConnectingGlow = 0.48;
  // The halo's and the core's opacity without motion.
  static constexpr double kStillGlow = 0.9;
  static constexpr double kHaloFloor = 0.8;
  static constexpr double kCoreFloor = 0.95;

  explicit OrbScene(core::Scheduler& scheduler, QWidget* parent = nullptr);
  ~OrbScene() override;

  // The scene's side for the width available to it.
  static double sideFor(double availableWidth);
  // The margin around the square for a side.
  static int bleedFor(double side);
  // The breathing curve of floor f at the controller's value t: up from f to 1 over the first
  // half, back down to f over the second, each half eased in and out.
  static double breathingCurve(double floor, double t);
  // The controller's values at which the breathing takes its steps, one frame each.
  static const std::vector<double>& breathStops();

  // Sets the side of the square (at most kMaxSide) and resizes the widget to it and its bleed.
  void setSide(double side);
  double side() const { return _side; }
  int bleed() const { return bleedFor(_side); }

  void setFields(OrbSceneFields fields);
  const OrbSceneFields& fields() const { return _fields; }

  // The poses: live (live and revealed at all), on (live and connected), connecting (live and
  // a connection being made).
  bool livePose() const;
  bool _on() const;
  bool _connecting() const;

  // Where things are now, in the widget's coordinates.
  QRectF sceneRect() const;
  QRectF ringRect() const;
  double ringScale() const;
  double ringOpacity() const;
  // The ball's box where it is drawn now (its resting box moved by the offset).
  QRectF ballRect() const;
  // What a breathing frame repaints: the halo's and the lit core's box around the ball.
  QRect breathRect() const;
  // The ball's offset now and the one it is moving to, in ball sizes.
  QPointF ballOffset() const;
  QPointF targetOffset() const { return _slideTo; }
  double ballOpacity() const { return _fields.live ? 1 : 0; }
  // The glow group's opacity now, and the halo's and core's own.
  double glowOpacity() const;
  double haloOpacity() const;
  double coreOpacity() const;
  const AnimationController& breath() const { return *_breath; }

  // Draws the scene with the painter in the widget's coordinates.
  void paintScene(QPainter& painter);

  QSize sizeHint() const override;
  QAccessible::State accessibleStates() const override;
  QString accessibleLabel() const override { return _fields.label; }
  QRect accessibleBox() const override { return sceneRect().toAlignedRect(); }

 protected:
  void activate() override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF _wantedOffset() const;
  double _wantedGlow() const;
  void _retarget();
  void _syncBreathing();
  bool _inSquare(QPointF at) const;
  const OrbLayers& _layers();

  double _side = kMaxSide;
  OrbSceneFields _fields;
  State<bool> _motion{true};
  std::unique_ptr<AnimationController> _slide;
  std::unique_ptr<AnimationController> _glow;
  std::unique_ptr<AnimationController> _breath;
  QPointF _slideFrom;
  QPointF _slideTo;
  double _glowFrom = 0;
  double _glowTo = 0;
  std::shared_ptr<const OrbLayers> _cache;
  core::Subscription _slideTicks;
  core::Subscription _glowTicks;
  core::Subscription _breathTicks;
  MeasuredView _ballKey;
};

}  // namespace qox::app
