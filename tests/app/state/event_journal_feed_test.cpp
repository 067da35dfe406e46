/*
 * Checks which journal lines EventJournalFeed writes, and at which level, as its sources change.
 * The fixture owns the sources as plain State cells plus a real network monitor over a fake
 * connectivity source. A test calls start(), changes a source and compares lines() with the full
 * expected list, so an extra line fails as surely as a missing one. Since start() itself writes
 * the catalog's phase, the expected lists begin with "catalog empty".
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/network/connectivity_network_monitor.h"
#include "app/supervision/event_journal_feed.h"
#include "fake_connectivity_source.h"
#include "test_manifest.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using core::EventLevel;
using core::TunnelState;
using core::TunnelStatus;
using testing::makeManifest;
using testing::snapshotOf;

// The part of a journal entry these tests compare. The defaulted equality lets whole vectors be
// checked in one expectation.
struct Line {
  EventLevel level;
  std::string text;
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a failed comparison as "level:
// text" instead of raw bytes.
void PrintTo(const Line& line, std::ostream* out) {
  *out << core::eventLevelName(line.level) << ": " << line.text;
}

class EventJournalFeedTest : public ::testing::Test {
 protected:
  // Called by each test and not by the fixture, so that a test can give a source a value before
  // the feed exists.
  void start() {
    feed = std::make_unique<EventJournalFeed>(
        journal, EventJournalFeed::Sources{status, snapshot, monitor, update, play, flow});
  }
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& e : journal.entries()) out.push_back({e.level, e.msg.toStdString()});
    return out;
  }

  // Comes first because the journal takes its clock and the monitor runs on it. The feed is
  // declared last, so it is destroyed before the sources it listens to.
  qox::testing::FakeScheduler scheduler;
  core::EventJournal journal{scheduler.clock()};
  std::shared_ptr<testing::FakeConnectivitySource> source =
      std::make_shared<testing::FakeConnectivitySource>();
  ConnectivityNetworkMonitor monitor{scheduler, source};
  State<core::TunnelStatusPtr> status{nullptr};
  State<core::SubscriptionSnapshotRef> snapshot{
      snapshotOf(core::SubscriptionPhase::empty, nullptr)};
  State<AppUpdatePtr> update{nullptr};
  State<PlayUpdatePhase> play{PlayUpdatePhase::none};
  State<UpdatePhase> flow{UpdatePhase::idle};
  std::unique_ptr<EventJournalFeed> feed;
};

TEST_F(EventJournalFeedTest, OnlyTheCatalogIsWrittenAtOnce) {
  // Set before the feed starts, so it must leave no line: apart from the catalog, the feed reports
  // changes and not the values it finds.
  status.set(TunnelStatus::of(TunnelState::connected));
  start();
  EXPECT_EQ(lines(), (std::vector<Line>{{EventLevel::info, "catalog empty"}}));
}

TEST_F(EventJournalFeedTest, EngineStatuses) {
  start();
  status.set(TunnelStatus::of(TunnelState::connecting));
  status.set(TunnelStatus::connectedSince(scheduler.now()));
  status.set(TunnelStatus::of(TunnelState::connected));  // a new status, though equal
  // The failure text follows the state after a colon; the next status has no text, so its line
  // ends at "tunnel error".
  status.set(TunnelStatus::failed("sing-box exited"));
  status.set(TunnelStatus::of(TunnelState::error));
  EXPECT_EQ(lines(), (std::vector<Line>{{EventLevel::info, "catalog empty"},
                                        {EventLevel::info, "tunnel connecting"},
                                        {EventLevel::info, "tunnel connected"},
                                        {EventLevel::info, "tunnel connected"},
                                        {EventLevel::error, "tunnel error: sing-box exited"},
                                        {EventLevel::error, "tunnel error"}}));
}

// The note in brackets holds "cache" for a cached snapshot and then the error text, joined by a
// semicolon when both are present. Unreachable, rejected, inactive, deviceLimit and storageFailure
// are warnings; deleting becomes one only when it carries an error.
TEST_F(EventJournalFeedTest, CatalogPhasesWithTheirNotesAndLevels) {
  const auto manifest = makeManifest();
  struct Case {
    core::SubscriptionSnapshotRef snapshot;
    std::optional<Line> line;
  };
  // The order matters, because each snapshot is judged against the one before it. The second row
  // changes nothing but the manifest and gives no line, while the third keeps the phase but loses
  // the cache mark and gives one.
  const std::vector<Case> cases = {
      {snapshotOf(core::SubscriptionPhase::ready, manifest, std::nullopt, true),
       Line{EventLevel::info, "catalog ready (cache)"}},
      // Only the manifest changed: no line.
      {snapshotOf(core::SubscriptionPhase::ready, makeManifest(), std::nullopt, true),
       std::nullopt},
      {snapshotOf(core::SubscriptionPhase::ready, manifest),
       Line{EventLevel::info, "catalog ready"}},
      {snapshotOf(core::SubscriptionPhase::loading, manifest, std::nullopt, true),
       Line{EventLevel::info, "catalog loading (cache)"}},
      {snapshotOf(core::SubscriptionPhase::unreachable, manifest, "ClientException: timed out",
                  true),
       Line{EventLevel::warn, "catalog unreachable (cache; ClientException: timed out)"}},
      {snapshotOf(core::SubscriptionPhase::rejected, nullptr, "not found"),
       Line{EventLevel::warn, "catalog rejected (not found)"}},
      {snapshotOf(core::SubscriptionPhase::legacyPending, nullptr),
       Line{EventLevel::info, "catalog legacyPending"}},
      {snapshotOf(core::SubscriptionPhase::deleting, nullptr),
       Line{EventLevel::info, "catalog deleting"}},
      {snapshotOf(core::SubscriptionPhase::deleting, nullptr, "store failed"),
       Line{EventLevel::warn, "catalog deleting (store failed)"}},
      {snapshotOf(core::SubscriptionPhase::inactive, nullptr),
       Line{EventLevel::warn, "catalog inactive"}},
      {snapshotOf(core::SubscriptionPhase::deviceLimit, nullptr),
       Line{EventLevel::warn, "catalog deviceLimit"}},
      {snapshotOf(core::SubscriptionPhase::storageFailure, nullptr, "read: EACCES"),
       Line{EventLevel::warn, "catalog storageFailure (read: EACCES)"}},
      {snapshotOf(core::SubscriptionPhase::empty, nullptr),
       Line{EventLevel::info, "catalog empty"}},
  };
  start();
  for (const auto& c : cases) {
    // Counted anew for each case, so a case must add exactly one line or none, whatever came
    // before; start() has already written the first.
    const std::size_t before = journal.entries().size();
    snapshot.set(c.snapshot);
    const auto all = lines();
    if (c.line) {
      ASSERT_EQ(all.size(), before + 1) << c.line->text;
      EXPECT_EQ(all.back(), *c.line);
    } else {
      EXPECT_EQ(all.size(), before);
    }
  }
}

TEST_F(EventJournalFeedTest, Connectivity) {
  start();
  source->push({ConnectivityResult::none});
  // Lets the monitor's scheduled work reach the feed before the next change is pushed, so offline
  // and online are seen as two separate changes.
  scheduler.runPending();
  source->push({ConnectivityResult::wifi});
  scheduler.runPending();
  EXPECT_EQ(lines(), (std::vector<Line>{{EventLevel::info, "catalog empty"},
                                        {EventLevel::warn, "network offline"},
                                        {EventLevel::info, "network online"}}));
}

// Sets the build alone, the one field of a release that shows up in the expected lines.
core::PlatformRelease releaseOf(std::int64_t build) {
  core::PlatformRelease release;
  release.build = build;
  return release;
}

// Fourteen changes give twelve lines: the null update and the return of the flow to idle are
// silent. Both failed phases and the rejected one are warnings, the rest is info.
TEST_F(EventJournalFeedTest, UpdatesOfEveryKind) {
  start();
  update.set(std::make_shared<const AppUpdate>(AppUpdate{std::nullopt, false}));
  // The same flag reads differently by context: "(outdated)" when there is no release to offer,
  // and "(required)" when there is one, as with build 2081 below.
  update.set(std::make_shared<const AppUpdate>(AppUpdate{std::nullopt, true}));
  update.set(std::make_shared<const AppUpdate>(AppUpdate{releaseOf(2080), false}));
  update.set(std::make_shared<const AppUpdate>(AppUpdate{releaseOf(2081), true}));
  update.set(nullptr);  // a check without a result (failed with no earlier value)
  play.set(PlayUpdatePhase::available);
  play.set(PlayUpdatePhase::failed);
  flow.set(UpdatePhase::downloading);
  flow.set(UpdatePhase::ready);
  flow.set(UpdatePhase::installing);
  flow.set(UpdatePhase::needsPermission);
  flow.set(UpdatePhase::failed);
  // Idle writes nothing itself, and the rejected phase that follows it is still reported.
  flow.set(UpdatePhase::idle);
  flow.set(UpdatePhase::rejected);
  EXPECT_EQ(lines(),
            (std::vector<Line>{{EventLevel::info, "catalog empty"},
                               {EventLevel::info, "update check: none"},
                               {EventLevel::info, "update check: none (outdated)"},
                               {EventLevel::info, "update check: build 2080 available"},
                               {EventLevel::info, "update check: build 2081 available (required)"},
                               {EventLevel::info, "play update: available"},
                               {EventLevel::warn, "play update: failed"},
                               {EventLevel::info, "update: downloading"},
                               {EventLevel::info, "update: ready"},
                               {EventLevel::info, "update: installing"},
                               {EventLevel::info, "update: needsPermission"},
                               {EventLevel::warn, "update: failed"},
                               {EventLevel::warn, "update: rejected"}}));
}

}  // namespace
}  // namespace qox::app
