#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/features/loading/startup_ring_painter.h"
#include "app/views/accessible_control.h"

namespace qox::app {

// What the loading screen tells its scene on every change.
struct StartupSceneFields {
  // The side S of the square.
  double size = 300;
  // Start-up progress, 0 to 1, and the whole percent shown for it.
  double progress = 0;
  int percent = 0;
  double percentOpacity = 1;
  bool motion = true;
  bool docking = false;
  // How far the docking ball has come from the top of the ring to the centre, 0 to 1.
  double dock = 0;
  // What screen readers call the scene.
  QString label;

  friend bool operator==(const StartupSceneFields&, const StartupSceneFields&) = default;
};

// The start-up scene, a square of side S with everything centred on it: the progress ring
// (0.6 S), the percentage "N%" in figures of one width, and a ball of 0.28 S. With motion and
// before docking the ball rides the ring at the end of the arc, its centre 0.3 S from the
// scene's centre; while docking it moves from the top of the ring to the centre. The
// percentage is drawn over the ball, so a ball that stands in the centre (without motion) does
// not hide it. Screen readers find one node, labelled by the screen, whose value is "N%".
class StartupScene : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr double kRingShare = 0.6;
  static constexpr double kBallShare = 0.28;
  static constexpr double kOrbitShare = 0.3;
  static constexpr double kPercentShare = 0.1;
  static const QColor& ringColor();

  // A ball: its size and the offset of its centre from the scene's centre.
  struct Ball {
    double size = 0;
    QPointF offset;
  };

  explicit StartupScene(QWidget* parent = nullptr);

  void setFields(StartupSceneFields fields);
  const StartupSceneFields& fields() const { return _fields; }

  // What the scene shows now, in its own coordinates.
  QRectF ringRect() const;
  StartupRingPainter ringPainter() const;
  // "N%".
  QString percentText() const;
  bool percentShown() const { return _fields.percentOpacity > 0; }
  // The riding ball: with motion and while not docking.
  std::optional<Ball> orbitingBall() const;
  // The docking ball: only while docking.
  std::optional<Ball> dockedBall() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
  QString accessibleLabel() const override { return _fields.label; }
  QString accessibleValue() const override { return percentText(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _paintBall(QPainter& painter, const Ball& ball);
  void _paintPercent(QPainter& painter);

  StartupSceneFields _fields;
  // The ball's picture for its size and the device pixel ratio, drawn once and kept.
  QImage _ballImage;
  double _ballImageSize = 0;
};

}  // namespace qox::app
