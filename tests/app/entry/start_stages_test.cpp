#include "app/entry/start_stages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPromise>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

// A shown window whose root view is one label that notes its paints.
class PaintedView final : public QLabel {
 public:
  PaintedView() : QLabel("first frame") { resize(200, 80); }
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted = true;
    QLabel::paintEvent(event);
  }
};

struct Stages {
  testing::FakeScheduler scheduler;
  QPromise<void> roots;
  int rootReads = 0;
  StartStages stages{scheduler, [this] {
                       ++rootReads;
                       roots.start();
                       return roots.future();
                     }};
  State<StartupState> startup{StartupState(StartupPhase::prefs)};
  PaintedView view;
  std::shared_ptr<testing::detail::TaskOutcome<void>> network =
      std::make_shared<testing::detail::TaskOutcome<void>>();
  QCoro::Task<> waiting;

  void startAndPaint(StartupPhase phaseAtTheFirstFrame) {
    stages.follow(&view, startup);
    waiting = testing::detail::capture(stages.networkStarted(), network);
    startup.set(StartupState(phaseAtTheFirstFrame));
    view.show();
    ASSERT_TRUE(runUntil([&] { return view.painted; }, 5s, &scheduler));
    // The frame is over once the loop has run twice more; then the waiters go on.
    for (int turn = 0; turn < 4; ++turn) scheduler.runPending();
  }
  void readRoots() {
    roots.finish();
    ASSERT_TRUE(runUntil([&] { return network->done; }, 5s, &scheduler));
  }
};

// With a catalog to show, the start-up goes on without the network: the services are called,
// and the held work runs, only once the phase is ready and the views had their fade-in.
TEST(StartStagesTest, WithoutACatalogWaitTheNetworkWaitsUntilTheStartHasSettled) {
  Stages s;
  std::vector<std::string> held;
  s.stages.afterSettled([&] { held.push_back("first"); });
  s.stages.afterSettled([&] { held.push_back("second"); });
  s.startAndPaint(StartupPhase::engine);
  EXPECT_FALSE(s.network->done);
  EXPECT_EQ(s.rootReads, 0);

  s.startup.set(StartupState(StartupPhase::ready));
  s.scheduler.advance(StartStages::kSettle - 1ms);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(s.rootReads, 0);
  s.scheduler.advance(1ms);
  EXPECT_EQ(held, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(s.rootReads, 1) << "the roots are read once the start has settled";
  EXPECT_FALSE(s.network->done) << "the services wait for the roots";
  s.readRoots();
  auto later = std::make_shared<testing::detail::TaskOutcome<void>>();
  auto asking = testing::detail::capture(s.stages.networkStarted(), later);
  EXPECT_TRUE(later->done) << "a call after the start goes out at once";
  EXPECT_EQ(s.rootReads, 1);
}

// A start-up that waits for the catalog (none can be shown yet) gets the network at the first
// frame, without waiting for a phase that needs the catalog to come.
TEST(StartStagesTest, AStartUpWaitingForTheCatalogGetsTheNetworkAtTheFirstFrame) {
  Stages s;
  s.startAndPaint(StartupPhase::manifest);
  EXPECT_EQ(s.rootReads, 1);
  s.readRoots();
  EXPECT_EQ(s.startup.get().phase, StartupPhase::manifest);
}

// Without a frame (a window kept hidden) nothing waits longer than the fallback.
TEST(StartStagesTest, WithoutAFrameTheNetworkStartsAfterTheFallback) {
  Stages s;
  s.stages.follow(&s.view, s.startup);
  s.waiting = testing::detail::capture(s.stages.networkStarted(), s.network);
  s.scheduler.advance(AfterFirstFrame::kFallback);
  EXPECT_EQ(s.rootReads, 1);
  s.readRoots();
}

}  // namespace
}  // namespace qox::app
