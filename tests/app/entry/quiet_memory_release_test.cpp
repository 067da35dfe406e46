#include <gtest/gtest.h>

#include <chrono>

#include "app/entry/quiet_memory_release.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;
using core::TunnelStatus;

class QuietMemoryReleaseTest : public ::testing::Test {
 protected:
  qox::testing::FakeScheduler scheduler;
  State<core::TunnelStatusPtr> tunnel{TunnelStatus::initial()};
  int releases = 0;
  QuietMemoryRelease release{scheduler, tunnel, [this] { ++releases; }};
};

TEST_F(QuietMemoryReleaseTest, ReleasesOnceTheAppHasBeenQuietAfterTheStartAndEachNewState) {
  scheduler.advance(QuietMemoryRelease::kQuiet - 1ms);
  EXPECT_EQ(releases, 0);
  scheduler.advance(1ms);
  EXPECT_EQ(releases, 1) << "after the start";

  // Connecting, then connected within the quiet time: one release, counted from the last change.
  tunnel.set(TunnelStatus::of(TunnelState::connecting));
  scheduler.advance(4s);
  tunnel.set(TunnelStatus::connectedSince(core::WallTime{}));
  scheduler.advance(QuietMemoryRelease::kQuiet - 1ms);
  EXPECT_EQ(releases, 1);
  scheduler.advance(1ms);
  EXPECT_EQ(releases, 2);

  // The same state published again (a refreshed status) starts no new wait.
  tunnel.set(TunnelStatus::connectedSince(core::WallTime{}));
  scheduler.advance(QuietMemoryRelease::kQuiet * 3);
  EXPECT_EQ(releases, 2);

  tunnel.set(TunnelStatus::of(TunnelState::disconnected));
  scheduler.advance(QuietMemoryRelease::kQuiet);
  EXPECT_EQ(releases, 3);
}

TEST(QuietMemoryReleaseStartTest, ReleasesAfterTheStartBeforeAnyStatusIsKnown) {
  qox::testing::FakeScheduler scheduler;
  State<core::TunnelStatusPtr> tunnel{nullptr};
  int releases = 0;
  QuietMemoryRelease release{scheduler, tunnel, [&] { ++releases; }};
  scheduler.advance(QuietMemoryRelease::kQuiet);
  EXPECT_EQ(releases, 1);
  tunnel.set(TunnelStatus::initial());
  scheduler.advance(QuietMemoryRelease::kQuiet);
  EXPECT_EQ(releases, 2) << "the first status is a change";
}

}  // namespace
}  // namespace qox::app
