#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "app/features/loading/startup_ring_painter.h"
#include "app/features/loading/startup_scene.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// The ring painted on a transparent 100 x 100 image.
QImage paintedRing(double progress) {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  StartupRingPainter(progress, Qt::white).paint(painter, QRectF(0, 0, 100, 100));
  painter.end();
  return image;
}

// How many pixels of the image's quadrant (0 top right, then clockwise) are painted.
int paintedIn(const QImage& image, int quadrant) {
  const int x0 = (quadrant == 0 || quadrant == 1) ? 50 : 0;
  const int y0 = (quadrant == 1 || quadrant == 2) ? 50 : 0;
  int count = 0;
  for (int y = y0; y < y0 + 50; ++y) {
    for (int x = x0; x < x0 + 50; ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

TEST(StartupRingPainterTest, SweepIsTheClampedProgressOfAFullTurn) {
  struct Case {
    double progress;
    double sweep;
  };
  for (const Case c : std::vector<Case>{
           {-0.5, 0}, {0, 0}, {0.25, kPi / 2}, {0.5, kPi}, {1, 2 * kPi}, {1.7, 2 * kPi}}) {
    EXPECT_DOUBLE_EQ(StartupRingPainter(c.progress, Qt::white).sweep(), c.sweep)
        << "progress " << c.progress;
  }
  EXPECT_DOUBLE_EQ(StartupRingPainter(0, Qt::white).strokeWidth(), 1.5);
}

TEST(StartupRingPainterTest, TheArcStartsAtTwelveAndRunsClockwiseWithoutATrack) {
  // Nothing at all without progress: no track under the arc.
  const QImage none = paintedRing(0);
  for (int q = 0; q < 4; ++q) EXPECT_EQ(paintedIn(none, q), 0) << "quadrant " << q;

  // A quarter fills the top right quadrant only (the round cap may touch the edge at 12).
  const QImage quarter = paintedRing(0.25);
  EXPECT_GT(paintedIn(quarter, 0), 50);
  EXPECT_LT(paintedIn(quarter, 1), 5);
  EXPECT_EQ(paintedIn(quarter, 2), 0);
  EXPECT_LT(paintedIn(quarter, 3), 5);

  // Three quarters leave the top left quadrant bare; the whole turn closes the circle.
  const QImage most = paintedRing(0.75);
  for (int q = 0; q < 3; ++q) EXPECT_GT(paintedIn(most, q), 50) << "quadrant " << q;
  EXPECT_LT(paintedIn(most, 3), 5);
  const QImage full = paintedRing(1);
  for (int q = 0; q < 4; ++q) EXPECT_GT(paintedIn(full, q), 50) << "quadrant " << q;

  // The arc lies on the square inset by half the stroke: its outer edge touches the box.
  EXPECT_GT(qAlpha(full.pixel(50, 0)), 0);
  EXPECT_EQ(qAlpha(full.pixel(50, 3)), 0);
}

TEST(StartupRingPainterTest, RepaintsOnlyWhenProgressStrokeOrColourDiffer) {
  const StartupRingPainter base(0.4, Qt::white);
  struct Case {
    StartupRingPainter next;
    bool repaint;
  };
  for (const Case& c : std::vector<Case>{{StartupRingPainter(0.4, Qt::white), false},
                                         {StartupRingPainter(0.41, Qt::white), true},
                                         {StartupRingPainter(0.4, Qt::red), true},
                                         {StartupRingPainter(0.4, Qt::white, 2), true}}) {
    EXPECT_EQ(c.next.shouldRepaint(base), c.repaint)
        << c.next.progress() << " " << c.next.strokeWidth();
  }
}

TEST(StartupSceneTest, TheRidingBallFollowsTheEndOfTheArcAndTheDockingBallComesToTheCentre) {
  StartupScene scene;
  StartupSceneFields fields;
  fields.size = 200;
  fields.motion = true;
  struct Case {
    double progress;
    QPointF offset;
  };
  // Centre 0.3 S from the scene's centre: 12 o'clock at 0, clockwise as the progress grows.
  for (const Case c : std::vector<Case>{
           {0, {0, -60}}, {0.25, {60, 0}}, {0.5, {0, 60}}, {0.75, {-60, 0}}, {1, {0, -60}}}) {
    fields.progress = c.progress;
    scene.setFields(fields);
    const auto ball = scene.orbitingBall();
    ASSERT_TRUE(ball.has_value());
    EXPECT_DOUBLE_EQ(ball->size, 56);
    EXPECT_NEAR(ball->offset.x(), c.offset.x(), 1e-9) << "progress " << c.progress;
    EXPECT_NEAR(ball->offset.y(), c.offset.y(), 1e-9) << "progress " << c.progress;
    EXPECT_FALSE(scene.dockedBall().has_value());
  }
  EXPECT_EQ(scene.size(), QSize(200, 200));
  EXPECT_EQ(scene.ringRect(), QRectF(40, 40, 120, 120));

  // Docking: the riding ball is gone and the docking ball moves from the ring's top inwards.
  fields.docking = true;
  for (const auto& [dock, y] :
       std::vector<std::pair<double, double>>{{0, -60}, {0.5, -30}, {1, 0}}) {
    fields.dock = dock;
    scene.setFields(fields);
    EXPECT_FALSE(scene.orbitingBall().has_value());
    const auto ball = scene.dockedBall();
    ASSERT_TRUE(ball.has_value());
    EXPECT_DOUBLE_EQ(ball->offset.x(), 0);
    EXPECT_DOUBLE_EQ(ball->offset.y(), y) << "dock " << dock;
  }

  // Without motion there is never a riding ball.
  fields.docking = false;
  fields.motion = false;
  scene.setFields(fields);
  EXPECT_FALSE(scene.orbitingBall().has_value());
  EXPECT_FALSE(scene.dockedBall().has_value());
}

TEST(StartupSceneTest, ScreenReadersFindOneProgressNodeWithThePercentAsItsValue) {
  StartupScene scene;
  StartupSceneFields fields;
  fields.label = QStringLiteral("Loading application");
  fields.percent = 42;
  scene.setFields(fields);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&scene);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::ProgressBar);
  EXPECT_EQ(node->text(QAccessible::Name), "Loading application");
  EXPECT_EQ(node->text(QAccessible::Value), "42%");
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_EQ(scene.percentText(), "42%");
  fields.percentOpacity = 0;
  scene.setFields(fields);
  EXPECT_FALSE(scene.percentShown());
}

}  // namespace
}  // namespace qox::app::testing
