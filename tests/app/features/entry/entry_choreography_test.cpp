#include "app/features/entry/entry_choreography.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/features/entry/entry_drop_layer.h"

namespace qox::app::testing {
namespace {

using namespace EntryChoreography;

// A fall of 300 px straight down and 40 px to the right.
const QPointF kDelta(40, 300);

TEST(EntryChoreographyTest, TheBallFallsBouncesTwiceAndRestsOnTheTarget) {
  struct Case {
    double t;
    QPointF offset;
    double tolerance;
  };
  const double f = fall(0.5);
  const double o = easeOut(0.5);
  const Case cases[] = {
      {-0.1, {0, 0}, 1e-9},
      {0, {0, 0}, 1e-9},
      // About 17 % of the way down half way through the fall.
      {0.2, kDelta * 0.172, 0.002 * 300},
      {0.2, kDelta * f, 1e-9},
      {0.4, kDelta, 1e-6},
      // First bounce: about 21 px up half way to its top, 28 px at its top.
      {0.4675, kDelta - QPointF(0, 28 * 0.749), 0.03},
      {0.4675, kDelta - QPointF(0, 28 * o), 1e-6},
      {0.535, kDelta - QPointF(0, 28), 1e-6},
      {0.67, kDelta, 1e-6},
      {0.7575, kDelta - QPointF(0, 12), 1e-6},
      {0.845, kDelta, 1e-9},
      {0.9, kDelta, 1e-9},
      {1, kDelta, 1e-9},
      {1.5, kDelta, 1e-9},
  };
  for (const Case& c : cases) {
    const QPointF got = dropOffset(kDelta, c.t);
    EXPECT_NEAR(got.x(), c.offset.x(), c.tolerance) << "t = " << c.t;
    EXPECT_NEAR(got.y(), c.offset.y(), c.tolerance) << "t = " << c.t;
  }
  // The curves as CSS draws them: F(0.5) = 0.1730, O(0.5) = 0.7487 (solved exactly).
  EXPECT_NEAR(f, 0.1730, 5e-4);
  EXPECT_NEAR(o, 0.7487, 5e-4);
}

TEST(EntryChoreographyTest, ThePathHasNoJumps) {
  // Every phase starts where the one before it ended.
  QPointF last = dropOffset(kDelta, 0);
  for (int i = 1; i <= 2000; ++i) {
    const double t = i / 2000.0;
    const QPointF now = dropOffset(kDelta, t);
    EXPECT_LT(std::hypot(now.x() - last.x(), now.y() - last.y()), 3.0) << "t = " << t;
    last = now;
  }
}

TEST(EntryChoreographyTest, TheBallSquashesAtEachLandingButTheLast) {
  struct Case {
    double t;
    SquashFactors factors;
  };
  const Case cases[] = {
      {0, {1, 1}},          {0.37, {1, 1}},       {0.4, {1.04, 0.96}},
      {0.44, {0.98, 1.03}}, {0.48, {1, 1}},       {0.55, {1, 1}},
      {0.65, {1, 1}},       {0.67, {1.03, 0.97}}, {0.71, {0.985, 1.0225}},
      {0.75, {1, 1}},       {0.845, {1, 1}},      {0.9, {1, 1}},
      {1, {1, 1}},
  };
  for (const Case& c : cases) {
    const SquashFactors got = squashAt(c.t);
    EXPECT_NEAR(got.width, c.factors.width, 1e-6) << "t = " << c.t;
    EXPECT_NEAR(got.height, c.factors.height, 1e-6) << "t = " << c.t;
  }
  // On the way into the first landing the ball is already flattening.
  const SquashFactors before = squashAt(0.39);
  EXPECT_GT(before.width, 1);
  EXPECT_LT(before.width, 1.04);
}

TEST(EntryChoreographyTest, TheBallReachesTheTargetSizeWhenItComesToRest) {
  const QRectF start(100, 50, 40, 40);
  const QRectF end(60, 400, 90, 90);
  EXPECT_EQ(EntryDropLayer::ballBoxAt(start, end, 0), start);
  const QRectF half = EntryDropLayer::ballBoxAt(start, end, 0.845 / 2);
  EXPECT_NEAR(half.width(), 65, 1e-6);
  for (const double t : {0.845, 0.9, 1.0}) {
    const QRectF box = EntryDropLayer::ballBoxAt(start, end, t);
    EXPECT_NEAR(box.x(), end.x(), 1e-6) << t;
    EXPECT_NEAR(box.y(), end.y(), 1e-6) << t;
    EXPECT_NEAR(box.width(), end.width(), 1e-6) << t;
    EXPECT_NEAR(box.height(), end.height(), 1e-6) << t;
  }
}

}  // namespace
}  // namespace qox::app::testing
