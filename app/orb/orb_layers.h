// The ball's painting the home, entry and loading screens share.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <memory>

class QPainter;

namespace qox::app {

// The pictures of the connect-ball scene, each drawn once for a scene size and device pixel
// ratio and kept: the ring, the ball's base disc, its halo and its lit core. A frame of the
// scene only places and fades them. Each layer has a box in logical pixels relative to its
// anchor: the ring's centre for the ring, the ball's top-left corner for the ball's layers.
class OrbLayers {
 public:
  struct Layer {
    QImage image;
    QRectF box;
  };

  // The layers of a scene of the side (logical pixels) at the ratio.
  OrbLayers(double side, double devicePixelRatio);

  // The process's layers for the side and ratio: the ones prepared or drawn last when they are
  // for these (waiting for a preparation still drawing them), else drawn now and kept instead.
  static std::shared_ptr<const OrbLayers> shared(double side, double devicePixelRatio);
  // Draws the layers for the side and ratio on a worker, for a scene that is yet to be shown,
  // unless they are kept or being drawn already. Only the last ones asked for are kept.
  static void prepare(double side, double devicePixelRatio);

  double side() const { return _side; }
  double devicePixelRatio() const { return _ratio; }
  const Layer& ring() const { return _ring; }
  const Layer& base() const { return _base; }
  const Layer& halo() const { return _halo; }
  const Layer& core() const { return _core; }

  // The ring's and the ball's sizes as shares of the scene's side.
  static constexpr double kRingShare = 0.6;
  static constexpr double kBallShare = 0.28;
  // How far any layer reaches past the scene's square, as a share of the side: the halo of
  // the ball in its outer pose.
  static constexpr double kBleed = 0.17;

  // The pictures themselves, drawn straight into the painter with the anchor at the origin.
  static void paintRing(QPainter& painter, double side);
  static void paintBase(QPainter& painter, double ball);
  // The base disc's shaded sphere alone, without its outline and shadow, in the box
  // (0, 0, ball, ball).
  static void paintBaseSphere(QPainter& painter, double ball);
  static void paintHalo(QPainter& painter, double ball);
  static void paintCore(QPainter& painter, double ball);
  // The boxes the pictures take, relative to their anchors.
  static QRectF ringBox(double side);
  static QRectF baseBox(double ball);
  static QRectF haloBox(double ball);
  static QRectF coreBox(double ball);

 private:
  double _side;
  double _ratio;
  Layer _ring;
  Layer _base;
  Layer _halo;
  Layer _core;
};

}  // namespace qox::app
