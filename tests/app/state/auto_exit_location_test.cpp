/*
 * Checks, on virtual time, which catalog location is shown for the exit that the tunnel currently
 * uses. Each test sets the tunnel, snapshot and fallback states, builds the object under test with
 * a scripted probe, then moves the scheduler and reads the shown id. The probe logs every tag it
 * is asked about, so a test can tell a question that was never put from one whose answer was
 * dropped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/supervision/auto_exit_location.h"
#include "test_manifest.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using core::TunnelState;
using core::TunnelStatus;
using testing::makeManifest;
using testing::snapshotOf;

// Two locations share "shared-1"; the second one also lists "de-fra-1".
std::shared_ptr<const core::AppManifest> sharedExitManifest() {
  return makeManifest(nlohmann::ordered_json::parse(R"([
    {"id": "nl-ams", "name": "Amsterdam", "countryCode": "NL",
     "outboundTags": ["nl-ams-1", "shared-1"]},
    {"id": "de-fra", "name": "Frankfurt", "countryCode": "DE",
     "outboundTags": ["de-fra-1", "shared-1"]}
  ])"));
}

class AutoExitLocationTest : public ::testing::Test {
 protected:
  // The control API answers after `latency` with the leaf set for the asked tag.
  CurrentExitProbe probe() {
    return [this](std::string tag) -> QCoro::Task<std::optional<std::string>> {
      // Logged before the wait, so a question counts even when its answer comes too late to be
      // used.
      asked.push_back(tag);
      // With no latency the answer needs no timer, so runPending() is enough to deliver it.
      if (latency > core::Duration::zero()) {
        auto waiting = scheduler.sleep(latency);
        co_await waiting;
      }
      // Looked up after the wait: the answer reflects the map at reply time. A missing tag and a
      // tag mapped to nullopt both give an empty answer.
      if (const auto it = leaves.find(tag); it != leaves.end())
        co_return std::optional<std::string>(it->second);
      co_return std::nullopt;
    };
  }
  std::optional<std::string> shownId() const {
    const auto& value = location->value().get();
    if (!value) return std::nullopt;
    return value->id;
  }
  void connect() { tunnel.set(TunnelStatus::connectedSince(scheduler.now())); }

  qox::testing::FakeScheduler scheduler;
  State<core::TunnelStatusPtr> tunnel{TunnelStatus::initial()};
  State<core::SubscriptionSnapshotRef> snapshot{
      snapshotOf(core::SubscriptionPhase::ready, sharedExitManifest())};
  State<core::TunnelStatusPtr> raw{nullptr};
  State<std::string> selected{"auto"};
  WatchdogFallbackNotifier fallback{raw, selected};
  std::map<std::string, std::optional<std::string>> leaves{{"auto", "de-fra-1"}};
  core::Duration latency = 0s;
  std::vector<std::string> asked;
  // Declared last so that it is destroyed first, while the scheduler and the states it was given
  // still exist.
  std::unique_ptr<AutoExitLocation> location;
};

TEST_F(AutoExitLocationTest, NotConnectedGivesNoneWithoutAskingOrATimer) {
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  EXPECT_EQ(shownId(), std::nullopt);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(AutoExitLocationTest, ConnectedShowsTheLocationOfTheExitInUseRecheckedEvery30s) {
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  connect();
  scheduler.runPending();
  EXPECT_EQ(shownId(), "de-fra");
  leaves["auto"] = "shared-1";  // listed by both: the first in catalog order wins
  // The first question was at 0 s, so at 29 s the old answer still stands; the second question
  // comes at 30 s.
  scheduler.advance(29s);
  EXPECT_EQ(shownId(), "de-fra");
  scheduler.advance(1s);
  EXPECT_EQ(shownId(), "nl-ams");
  EXPECT_EQ(asked, (std::vector<std::string>{"auto", "auto"}));
}

TEST_F(AutoExitLocationTest, NoAnswerShowsNoneAndAsksAgainAfter3s) {
  connect();
  // No location lists this tag, so an answer was given but it counts as none and brings the short
  // 3 s wait.
  leaves["auto"] = "stray-1";
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  scheduler.runPending();
  EXPECT_EQ(shownId(), std::nullopt);
  leaves["auto"] = std::nullopt;
  scheduler.advance(3s);
  // Questions so far at 0 s and 3 s; the one at 6 s finds a listed tag.
  EXPECT_EQ(asked.size(), 2u);
  leaves["auto"] = "nl-ams-1";
  scheduler.advance(3s);
  EXPECT_EQ(shownId(), "nl-ams");
}

TEST_F(AutoExitLocationTest, OnTheBackupRouteAsksAboutAutoFallback) {
  connect();
  leaves["auto-fallback"] = "nl-ams-1";
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  scheduler.runPending();
  fallback.set(true);
  // The clock has not moved, so the second question comes from the fallback change and not from
  // the 30 s recheck.
  scheduler.runPending();
  EXPECT_EQ(asked, (std::vector<std::string>{"auto", "auto-fallback"}));
  EXPECT_EQ(shownId(), "nl-ams");
}

TEST_F(AutoExitLocationTest, AChangeDuringAQuestionDropsItsAnswer) {
  connect();
  latency = 2s;
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  scheduler.advance(1s);
  EXPECT_TRUE(location->loading());
  // The question was put at 0 s and its answer is due at 2 s; the tunnel goes down at 1 s, in
  // between.
  tunnel.set(TunnelStatus::of(TunnelState::disconnected));
  scheduler.advance(5s);
  EXPECT_EQ(shownId(), std::nullopt);
  EXPECT_EQ(scheduler.activeTimers(), 0u) << "the late answer started no timer";
}

TEST_F(AutoExitLocationTest, ACatalogWithoutLocationsGivesNone) {
  connect();
  snapshot.set(
      snapshotOf(core::SubscriptionPhase::ready, makeManifest(nlohmann::ordered_json::array())));
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  scheduler.runPending();
  EXPECT_EQ(shownId(), std::nullopt);
  EXPECT_TRUE(asked.empty());
}

TEST_F(AutoExitLocationTest, DestroyedWhileAskingStopsEverything) {
  connect();
  latency = 2s;
  location = std::make_unique<AutoExitLocation>(scheduler, tunnel, snapshot, fallback, probe());
  scheduler.advance(1s);
  location.reset();
  // Long enough to pass the pending answer at 2 s, a 3 s retry and a 30 s recheck, any of which
  // would show up below.
  scheduler.advance(60s);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(scheduler.activeTimers(), 0u);
}

}  // namespace
}  // namespace qox::app
