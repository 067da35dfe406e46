#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/entry/show_when_ready.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;

class ShowWhenReadyTest : public ::testing::Test {
 protected:
  void make() {
    showing.emplace(scheduler, startup, [this] { ++shown; });
  }
  void ready() { startup.set(StartupState(StartupPhase::ready)); }

  qox::testing::FakeScheduler scheduler;
  State<StartupState> startup{StartupState(StartupPhase::prefs)};
  int shown = 0;
  std::optional<ShowWhenReady> showing;
};

TEST_F(ShowWhenReadyTest, ShowsOnTheTurnAfterStartUpIsReadyAndOnceOnly) {
  make();
  startup.set(StartupState(StartupPhase::engine));
  scheduler.advance(ShowWhenReady::kWait / 2);
  EXPECT_EQ(shown, 0);
  ready();
  EXPECT_EQ(shown, 0) << "never from inside the change of phase";
  scheduler.runPending();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(showing->shown());
  scheduler.advance(ShowWhenReady::kWait);
  EXPECT_EQ(shown, 1) << "the limit passing shows nothing again";
}

TEST_F(ShowWhenReadyTest, AStartUpThatTakesLongerIsShownWhenTheLimitPasses) {
  make();
  startup.set(StartupState(StartupPhase::manifest));
  scheduler.advance(ShowWhenReady::kWait - 1ms);
  EXPECT_EQ(shown, 0);
  scheduler.advance(1ms);
  scheduler.runPending();
  EXPECT_EQ(shown, 1);
  ready();
  scheduler.runPending();
  EXPECT_EQ(shown, 1);
}

TEST_F(ShowWhenReadyTest, AlreadyReadyShowsOnTheNextTurnAndNothingAfterItIsGone) {
  ready();
  make();
  EXPECT_EQ(shown, 0);
  scheduler.runPending();
  EXPECT_EQ(shown, 1);

  State<StartupState> other{StartupState(StartupPhase::prefs)};
  int otherShown = 0;
  {
    ShowWhenReady gone(scheduler, other, [&] { ++otherShown; });
    other.set(StartupState(StartupPhase::ready));
  }
  scheduler.advance(ShowWhenReady::kWait);
  EXPECT_EQ(otherShown, 0);
}

}  // namespace
}  // namespace qox::app
