#include "app/features/entry/entry_ball.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/orb/orb_layers.h"

namespace qox::app {

namespace {

// Ball pictures are drawn once per size step (device pixels) and then only placed and scaled:
// the ball changes size on every frame of a grow or a drop.
constexpr int kEntryBallStep = 32;
constexpr std::size_t kEntryBallKept = 8;

const QImage& entryBallImage(int side) {
  static std::map<int, QImage> kept;
  const auto found = kept.find(side);
  if (found != kept.end()) return found->second;
  if (kept.size() >= kEntryBallKept) kept.clear();
  const QRectF box = OrbLayers::baseBox(side);
  QImage image(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(-box.topLeft());
  OrbLayers::paintBase(painter, side);
  painter.end();
  return kept.emplace(side, std::move(image)).first->second;
}

}  // namespace

void paintEntryBall(QPainter& painter, const QRectF& box) {
  if (box.width() <= 0 || box.height() <= 0) return;
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const double largest = std::max(box.width(), box.height()) * ratio;
  const int side = std::max(kEntryBallStep,
                            static_cast<int>(std::ceil(largest / kEntryBallStep)) * kEntryBallStep);
  const QImage& image = entryBallImage(side);
  // The picture's box for a ball of side 1, stretched to the box's width and height.
  const QRectF unit = OrbLayers::baseBox(1);
  const QRectF target(box.x() + unit.x() * box.width(), box.y() + unit.y() * box.height(),
                      unit.width() * box.width(), unit.height() * box.height());
  const QRectF source = OrbLayers::baseBox(side).translated(-OrbLayers::baseBox(side).topLeft());
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image, source);
  painter.restore();
}

}  // namespace qox::app
