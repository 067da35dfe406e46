/*
 * Drives AnimationController through runs, loops, stops and jumps on a scheduler whose clock moves
 * when a test advances it, so values and frame counts can be checked without real waiting. A test
 * makes a controller from the scheduler, a duration, a motion switch and a widget, starts it,
 * advances the clock and reads the value, status, callbacks and active timers. Frames come 16 ms
 * apart unless an interval or stops are set, hence the many advances in multiples of 16. The
 * easing curves are checked separately, against a direct calculation.
 */
#include "app/theme/animation_controller.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;

// cubic-bezier(x1, y1, x2, y2) at x, by bisection on the curve's x (the CSS definition).
double cssCurve(double x1, double y1, double x2, double y2, double x) {
  auto at = [](double a, double b, double t) {
    return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  };
  double lo = 0, hi = 1;
  // Halving works because x rises with t as long as x1 and x2 lie between 0 and 1. Eighty halvings
  // go past a double's precision, so no exit test is needed.
  for (int i = 0; i < 80; ++i) {
    const double mid = (lo + hi) / 2;
    (at(x1, x2, mid) < x ? lo : hi) = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

TEST(CubicBezierTest, MatchesTheCssCurves) {
  const struct {
    QEasingCurve curve;
    double x1, y1, x2, y2;
  } curves[] = {{easeOutCubic(), 0.215, 0.61, 0.355, 1}, {easeInCubic(), 0.55, 0.055, 0.675, 0.19}};
  for (const auto& c : curves) {
    // The bound is a little above 1 because twenty additions of 0.05 may not give exactly 1, and
    // the curve's end is to be checked too.
    for (double x = 0; x <= 1.0001; x += 0.05) {
      EXPECT_NEAR(c.curve.valueForProgress(x), cssCurve(c.x1, c.y1, c.x2, c.y2, x), 2e-4) << x;
    }
  }
}

// A controller on virtual time with a shown widget, recording its end callbacks.
class AnimationControllerTest : public ::testing::Test {
 protected:
  AnimationControllerTest() {
    widget.resize(10, 10);
    widget.show();
  }
  // The counters are shared by the controllers of one test. The scheduler, motion switch and
  // widget belong to the fixture and outlive the controller, which is the test's own local.
  std::unique_ptr<AnimationController> make(core::Duration duration = 200ms) {
    auto controller = std::make_unique<AnimationController>(scheduler, duration, motion, &widget);
    ends.push_back(controller->onCompleted([this] { ++completed; }));
    ends.push_back(controller->onDismissed([this] { ++dismissed; }));
    return controller;
  }

  qox::testing::FakeScheduler scheduler;
  State<bool> motion{true};
  QWidget widget;
  int completed = 0;
  int dismissed = 0;
  std::vector<core::Subscription> ends;
};

TEST_F(AnimationControllerTest, ForwardRunsOnTheSchedulersClockAndCompletesOnce) {
  auto c = make();
  std::vector<double> seen;
  auto listening = c->listen([&](double v) { seen.push_back(v); });
  c->forward();
  EXPECT_EQ(c->status(), AnimationStatus::forward);
  EXPECT_TRUE(c->isAnimating());
  scheduler.advance(96ms);
  EXPECT_NEAR(c->value(), 0.48, 1e-9);
  // The frame after the duration has passed ends the run.
  scheduler.advance(112ms);
  // 200 is no multiple of 16: the frame at 192 ms gives 0.96, the one at 208 ms is held to 1.
  EXPECT_DOUBLE_EQ(c->value(), 1);
  EXPECT_EQ(c->status(), AnimationStatus::completed);
  EXPECT_FALSE(c->isAnimating());
  EXPECT_EQ(completed, 1);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  // The frame timer ends with the run.
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  scheduler.advance(1s);
  EXPECT_EQ(completed, 1);
}

TEST_F(AnimationControllerTest, ReverseFromHalfWayTakesHalfTheDuration) {
  auto c = make();
  // The duration is for the whole way from 0 to 1, so 0.5 takes 100 ms: the frame at 96 ms gives
  // 0.02 and the one at 112 ms ends at 0.
  c->setValue(0.5);
  c->reverse();
  EXPECT_EQ(c->status(), AnimationStatus::reverse);
  scheduler.advance(96ms);
  EXPECT_GT(c->value(), 0);
  scheduler.advance(16ms);
  EXPECT_DOUBLE_EQ(c->value(), 0);
  EXPECT_EQ(c->status(), AnimationStatus::dismissed);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(completed, 0);
}

TEST_F(AnimationControllerTest, StopAndSetValueEndWithoutCallbacks) {
  auto c = make();
  c->forward();
  scheduler.advance(48ms);
  c->stop();
  const double stopped = c->value();
  scheduler.advance(1s);
  EXPECT_DOUBLE_EQ(c->value(), stopped);
  // Setting an end value gives the status of a finished run, but the callbacks are kept for
  // animations that arrive there.
  c->setValue(1);
  EXPECT_EQ(c->status(), AnimationStatus::completed);
  c->setValue(0);
  EXPECT_EQ(c->status(), AnimationStatus::dismissed);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(dismissed, 0);
}

TEST_F(AnimationControllerTest, WithoutMotionEndStatesComeAtOnceWithTheirCallbacks) {
  motion.set(false);
  auto c = make();
  c->forward();
  EXPECT_DOUBLE_EQ(c->value(), 1);
  EXPECT_EQ(c->status(), AnimationStatus::completed);
  EXPECT_EQ(completed, 1);
  c->animateTo(0.25);
  EXPECT_DOUBLE_EQ(c->value(), 0.25);
  c->reverse();
  EXPECT_DOUBLE_EQ(c->value(), 0);
  EXPECT_EQ(dismissed, 1);
  // Looping decoration is not shown at all.
  c->repeat();
  EXPECT_FALSE(c->isAnimating());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  scheduler.advance(1s);
  EXPECT_DOUBLE_EQ(c->value(), 0);
}

TEST_F(AnimationControllerTest, MotionTurnedOffMidRunEndsTheRunAndALoopWaitsForItsReturn) {
  auto run = make();
  run->forward();
  scheduler.advance(50ms);
  // The last frame was at 48 ms, so the run stands at 0.24 and jumps to its end inside this call.
  motion.set(false);
  EXPECT_DOUBLE_EQ(run->value(), 1);
  EXPECT_EQ(completed, 1);

  motion.set(true);
  auto loop = make(100ms);
  loop->repeat();
  scheduler.advance(48ms);
  EXPECT_NEAR(loop->value(), 0.48, 1e-9);
  motion.set(false);
  EXPECT_FALSE(loop->isAnimating());
  scheduler.advance(1s);
  EXPECT_NEAR(loop->value(), 0.48, 1e-9);
  motion.set(true);
  EXPECT_TRUE(loop->isAnimating());
  // Two frames add 0.32 to the held 0.48; the second spent without motion is not counted.
  scheduler.advance(32ms);
  EXPECT_NEAR(loop->value(), 0.80, 1e-9);
}

TEST_F(AnimationControllerTest, RepeatLoopsAndPingPongs) {
  auto c = make(100ms);
  c->repeat();
  scheduler.advance(144ms);
  EXPECT_NEAR(c->value(), 0.44, 1e-9);

  auto back = make(100ms);
  back->repeat(true);
  // 1.6 passes: the second one runs back, so the value is 2 - 1.6 = 0.4. After 224 ms it is 2.24
  // passes, forward again at 0.24.
  scheduler.advance(160ms);
  EXPECT_NEAR(back->value(), 0.4, 1e-9);
  EXPECT_EQ(back->status(), AnimationStatus::reverse);
  scheduler.advance(64ms);
  EXPECT_NEAR(back->value(), 0.24, 1e-9);
  EXPECT_EQ(back->status(), AnimationStatus::forward);
  EXPECT_EQ(completed, 0);
}

// Each way a window's view leaves the screen, and the way back.
struct OffScreenCase {
  const char* name;
  std::function<void(QWidget& window, QWidget& view)> leave;
  std::function<void(QWidget& window, QWidget& view)> back;
};

// GoogleTest finds this by its name and prints the case with it; otherwise a failure would show
// the struct's raw bytes.
void PrintTo(const OffScreenCase& c, std::ostream* out) { *out << c.name; }

class AnimationOffScreenTest : public ::testing::TestWithParam<OffScreenCase> {};

TEST_P(AnimationOffScreenTest, HoldsNoTimerOffScreenALoopResumesInPlaceARunCatchesUp) {
  qox::testing::FakeScheduler scheduler;
  State<bool> motion{true};
  QWidget window;
  auto* view = new QWidget(&window);
  window.resize(40, 40);
  window.show();
  QApplication::processEvents();
  // One view carries a run and a loop under way and a run started later, each with a timer of its
  // own.
  AnimationController run(scheduler, 200ms, motion, view);
  AnimationController loop(scheduler, 100ms, motion, view);
  AnimationController later(scheduler, 200ms, motion, view);
  int completed = 0;
  auto ends = run.onCompleted([&] { ++completed; });
  run.forward();
  loop.repeat();
  scheduler.advance(48ms);
  ASSERT_NEAR(loop.value(), 0.48, 1e-9);

  GetParam().leave(window, *view);
  QApplication::processEvents();
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  const double ran = run.value();
  scheduler.advance(1s);
  EXPECT_DOUBLE_EQ(run.value(), ran);
  EXPECT_NEAR(loop.value(), 0.48, 1e-9);
  EXPECT_EQ(completed, 0);
  // An animation started off screen waits too.
  later.forward();
  EXPECT_EQ(scheduler.activeTimers(), 0u);

  GetParam().back(window, *view);
  QApplication::processEvents();
  EXPECT_EQ(scheduler.activeTimers(), 3u);
  // One frame after the return the loop has 0.48 + 0.16, the first run is far past its 200 ms, and
  // the late one counts from the return: 16 / 200 = 0.08.
  scheduler.advance(16ms);
  EXPECT_NEAR(loop.value(), 0.64, 1e-9) << "the loop goes on from where it was left";
  EXPECT_DOUBLE_EQ(run.value(), 1) << "the run's time has passed";
  EXPECT_EQ(completed, 1);
  EXPECT_NEAR(later.value(), 0.08, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AnimationOffScreenTest,
    ::testing::Values(OffScreenCase{"ViewHidden", [](QWidget&, QWidget& view) { view.hide(); },
                                    [](QWidget&, QWidget& view) { view.show(); }},
                      OffScreenCase{"WindowMinimised",
                                    [](QWidget& window, QWidget&) { window.showMinimized(); },
                                    [](QWidget& window, QWidget&) { window.showNormal(); }},
                      OffScreenCase{"WindowHiddenToTheTray",
                                    [](QWidget& window, QWidget&) { window.hide(); },
                                    [](QWidget& window, QWidget&) { window.show(); }}),
    [](const ::testing::TestParamInfo<OffScreenCase>& info) { return info.param.name; });

TEST_F(AnimationControllerTest, FramesComeAtTheIntervalTheChangeNeeds) {
  auto c = make(400ms);
  c->setFrameInterval(100ms);
  int frames = 0;
  auto listening = c->listen([&](double) { ++frames; });
  c->forward();
  // This falls between the frames due at 200 and 300 ms, so the value is still 200 / 400 = 0.5.
  scheduler.advance(250ms);
  EXPECT_EQ(frames, 2);
  EXPECT_NEAR(c->value(), 0.5, 1e-9);
  scheduler.advance(150ms);
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(completed, 1);
}

TEST_F(AnimationControllerTest, ALoopWithStopsFramesOnlyAtThemAndResumesInPlace) {
  auto c = make(1000ms);
  // The stops are unsorted, name 0.25 twice and hold both 0 and 1, which are one moment in a loop:
  // a pass frames once at each, and the turn shows 0.
  c->setFrameStops({0.5, 0, 0.25, 0.9, 0.25, 1.0});
  std::vector<std::pair<long long, double>> frames;
  auto listening = c->listen([&](double value) {
    frames.emplace_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.elapsed()).count(), value);
  });
  c->repeat();
  EXPECT_EQ(scheduler.activeTimers(), 1u);
  scheduler.advance(1300ms);
  const std::vector<std::pair<long long, double>> due = {
      {250, 0.25}, {500, 0.5}, {900, 0.9}, {1000, 0}, {1250, 0.25}};
  ASSERT_EQ(frames.size(), due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    EXPECT_EQ(frames[i].first, due[i].first) << i;
    EXPECT_NEAR(frames[i].second, due[i].second, 1e-6) << i;
  }
  EXPECT_EQ(scheduler.activeTimers(), 1u) << "one timer, to the next stop";

  frames.clear();
  widget.hide();
  EXPECT_EQ(scheduler.activeTimers(), 0u);
  scheduler.advance(5s);
  widget.show();
  // From 0.25 the stops 0.5 and 0.9 are 250 and 650 ms away and the turn is 750. Going on from
  // 0.30, where the clock stood at the hiding, would bring the turn in as a third frame.
  scheduler.advance(700ms);
  ASSERT_EQ(frames.size(), 2u) << "on from 0.25, the last value shown: 0.5 and 0.9 are due";
  EXPECT_NEAR(frames[0].second, 0.5, 1e-6);
  EXPECT_NEAR(frames[1].second, 0.9, 1e-6);

  // Runs and loops there and back keep the frame interval.
  frames.clear();
  c->setFrameInterval(100ms);
  c->repeat(true);
  scheduler.advance(300ms);
  EXPECT_EQ(frames.size(), 3u);
  // Ends the loop and puts the run at its start; the frames are cleared afterwards so that nothing
  // reported by the jump is counted.
  c->setValue(0);
  frames.clear();
  c->forward();
  scheduler.advance(300ms);
  EXPECT_EQ(frames.size(), 3u);
}

TEST_F(AnimationControllerTest, TheWidgetGoingStopsTheAnimation) {
  auto owner = std::make_unique<QWidget>();
  owner->show();
  AnimationController c(scheduler, 200ms, motion, owner.get());
  c.forward();
  scheduler.advance(32ms);
  // The controller lives on past its widget and must still answer calls.
  owner.reset();
  EXPECT_FALSE(c.isAnimating());
  scheduler.advance(1s);
  EXPECT_LT(c.value(), 1);
}

}  // namespace
}  // namespace qox::app
