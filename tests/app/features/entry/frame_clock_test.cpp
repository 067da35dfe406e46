/*
 * Checks when PaintFrameClock releases work that waits for a view's next frame: after a paint,
 * after the fallback delay if nothing is painted, or not at all once the view is deleted or the
 * subscription cancelled. The clock runs on the fixture's scheduler, so the tests move time with
 * advance() and let queued work through with settle() or runPending(), then count the runs.
 */
#include "app/features/entry/frame_clock.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

class PaintFrameClockTest : public ScreenTest {
 protected:
  PaintFrameClock clock{scheduler};
};

TEST_F(PaintFrameClockTest, WorkRunsOnceTheViewHasPaintedItsNextFrame) {
  auto* view = mount(new QWidget, QSize(200, 200));
  settle();
  int runs = 0;
  core::Subscription wait = clock.afterNextFrame(*view, [&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  // The frame is painted in the event loop; the work follows on the queue.
  QApplication::processEvents();
  scheduler.runPending();
  EXPECT_EQ(runs, 1);
  settle();
  // Twice the fallback passes, so a fallback still armed after the paint would show as a second
  // run.
  advance(PaintFrameClock::kFallback * 2);
  EXPECT_EQ(runs, 1);
}

TEST_F(PaintFrameClockTest, AViewThatPaintsNothingStillGetsItsWorkAfterTheFallback) {
  auto* view = mount(new QWidget, QSize(200, 200));
  view->hide();
  int runs = 0;
  core::Subscription wait = clock.afterNextFrame(*view, [&runs] { ++runs; });
  settle();
  EXPECT_EQ(runs, 0);
  // One millisecond short of the fallback nothing may run; the next one reaches it exactly.
  advance(PaintFrameClock::kFallback - 1ms);
  EXPECT_EQ(runs, 0);
  advance(1ms);
  EXPECT_EQ(runs, 1);
}

TEST_F(PaintFrameClockTest, NothingRunsForAViewThatWentOrAWaitThatWasDropped) {
  int runs = 0;
  {
    auto* view = mount(new QWidget, QSize(200, 200));
    core::Subscription wait = clock.afterNextFrame(*view, [&runs] { ++runs; });
    delete view;
    settle();
    advance(PaintFrameClock::kFallback * 2);
  }
  {
    auto* view = mount(new QWidget, QSize(200, 200));
    core::Subscription wait = clock.afterNextFrame(*view, [&runs] { ++runs; });
    wait.cancel();
    settle();
    advance(PaintFrameClock::kFallback * 2);
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(PaintFrameClockTest, WorkMayAskForTheFrameAfter) {
  auto* view = mount(new QWidget, QSize(200, 200));
  settle();
  int runs = 0;
  core::Subscription wait;
  std::function<void()> again = [&] {
    // Runs 1 and 2 ask again and run 3 does not, so five settles leave the count at 3.
    if (++runs < 3) wait = clock.afterNextFrame(*view, again);
  };
  wait = clock.afterNextFrame(*view, again);
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace qox::app::testing
