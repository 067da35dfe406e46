// The phone store's update path over in-process channels whose platform end the test serves:
// idle on the desktop, the check's replies, the store's state events, the flexible and the
// immediate kinds with the reconnect marker, the completion at most once per build, and the
// store page.
#include "app/update/play_update_notifier.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/plain_preferences.h"
#include "app/startup/stored_reconnect_marker.h"
#include "app/update/play_store_page.h"
#include "tests/app/state/debug_lines.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Phase = PlayUpdatePhase;

// Builds a PlayUpdateNotifier whose store is a lambda: the far end of the method channel replies
// from `answers` and logs to `calls`, while `storeEvents` pushes state maps. A check goes out
// while the notifier is built, so its reply must be in `answers` before make(). After that a test
// runs a notifier task or sends a state, lets the queued work settle, and reads the phase, the
// logged calls and the stored preferences. The preferences file outlives a notifier, which is how
// a second notifier stands for a later run of the same build. The last test drives
// openPlayStorePage without the fixture.
constexpr std::int64_t kPlayAppBuild = 2072;

QVariantMap mapOf(std::initializer_list<std::pair<const char*, QVariant>> entries) {
  QVariantMap map;
  for (const auto& [key, value] : entries) map.insert(QString::fromLatin1(key), value);
  return map;
}

// The store's answer to one call: a value, or a platform error when `code` is set.
struct StoreAnswer {
  // An invalid QVariant, which is also what the handler returns for a method without an entry in
  // `answers`.
  QVariant value{};
  // Thrown with the message "no", so the expected debug lines end in the code followed by "no".
  std::string code{};
};

// The in-class initialisers run in declaration order, so `scheduler` must stay above the channel
// pairs, each pair above the ends taken from it, and `prefsFile` above `marker` and `preferences`.
class PlayUpdateTest : public qox::testing::TempDirTest {
 protected:
  PlayUpdateTest() {
    // Each call is logged before its answer is looked up, so a call that ends in a platform error
    // still counts in `calls`.
    store->setMethodCallHandler([this](core::MethodCall call) -> QCoro::Task<QVariant> {
      calls.push_back(call.method);
      if (call.method == QLatin1String("start")) {
        // A missing flag reads as false here, so a false entry does not tell an explicit flexible
        // start from one without the argument.
        startedImmediate.push_back(call.arguments.toMap().value("immediate").toBool());
      }
      // The hook runs before the reply exists, which lets a test see what the notifier had already
      // stored when it made the call.
      if (onCall) onCall(call.method);
      const auto found = answers.find(call.method);
      if (found == answers.end()) co_return QVariant();
      if (!found->second.code.empty()) throw core::PlatformException(found->second.code, "no");
      co_return found->second.value;
    });
  }
  // The notifier's callbacks reach into this fixture, so it goes before the members they use.
  ~PlayUpdateTest() override { notifier.reset(); }

  // On a second call the new notifier is built before the assignment destroys the old one. Tests
  // that need the old one gone first reset it themselves.
  void make(bool playUpdates = true) {
    notifier = std::make_unique<PlayUpdateNotifier>(PlayUpdateNotifier::Sources{
        .scheduler = scheduler,
        .playUpdates = [playUpdates]() -> QCoro::Task<bool> { co_return playUpdates; },
        .methods = methods,
        .events = events,
        .tunnelState = tunnel,
        .marker = [this]() -> ReconnectMarker* { return &marker; },
        .appBuild = kPlayAppBuild,
        .clock = scheduler.clock(),
        .preferences = preferences,
        .openStorePage =
            [this] {
              // Recording the link and answering false makes each attempt look unopened, so a
              // fallback to the store page leaves both of its links in `opened`.
              return openPlayStorePage([this](QUrl link) -> QCoro::Task<bool> {
                opened.push_back(link.toString());
                co_return false;
              });
            },
    });
    // Lets the check sent at build get its reply, so that tests can read the resulting phase at
    // once.
    settle();
  }

  // Runs posted work and the real loop (the preferences' worker) until nothing is left.
  void settle() {
    // The condition is never true, so the wait ends by its 30 ms limit and not by noticing that
    // the work is done.
    qox::testing::runUntil([] { return false; }, 30ms, &scheduler);
  }
  void run(QCoro::Task<> task) { qox::testing::runTask(std::move(task), &scheduler); }

  // A notifier whose check found a downloaded update.
  void makeDownloaded() {
    // An ASSERT in a helper leaves just the helper, so the calling test would go on after a wrong
    // phase. Clearing the calls drops the check, and later expectations list what the test itself
    // caused.
    answers["check"] = {mapOf({{"status", "downloaded"}, {"versionCode", 91}})};
    make();
    ASSERT_EQ(phase(), Phase::downloaded);
    calls.clear();
  }

  // Counts left out are sent as null values under their keys, not as missing keys.
  void sendState(const char* status, QVariant downloaded = {}, QVariant total = {}) {
    storeEvents->send(mapOf({{"status", status}, {"downloaded", downloaded}, {"total", total}}));
    settle();
  }

  Phase phase() const { return notifier->current().phase; }
  // Reads the file rather than asking the marker object, and looks at the presence of the key, not
  // its value.
  bool markerSet() const { return prefsFile->read(StoredReconnectMarker::kFlagKey).has_value(); }

  qox::testing::FakeScheduler scheduler;
  std::pair<std::shared_ptr<core::MethodChannel>, std::shared_ptr<core::MethodChannel>> methodEnds =
      core::MethodChannel::makePair("qox/play_update", scheduler);
  std::shared_ptr<core::MethodChannel> methods = methodEnds.first;
  std::shared_ptr<core::MethodChannel> store = methodEnds.second;
  std::pair<std::shared_ptr<core::EventChannel>, std::shared_ptr<core::EventChannel>> eventEnds =
      core::EventChannel::makePair("qox/play_update/state", scheduler);
  std::shared_ptr<core::EventChannel> events = eventEnds.first;
  std::shared_ptr<core::EventChannel> storeEvents = eventEnds.second;
  std::map<QString, StoreAnswer> answers;
  std::function<void(const QString&)> onCall;
  std::vector<QString> calls;
  std::vector<bool> startedImmediate;
  std::vector<QString> opened;
  State<core::TunnelStatusPtr> tunnel{core::TunnelStatus::of(core::TunnelState::disconnected)};
  // Shared by the marker, the preferences and the tests, so a test can remove a key behind the
  // notifier's back.
  std::shared_ptr<PlainKeyValueFile> prefsFile = std::make_shared<PlainKeyValueFile>(temp.path());
  StoredReconnectMarker marker{prefsFile};
  PlainPreferences preferences{prefsFile};
  testing::DebugLines debug;
  std::unique_ptr<PlayUpdateNotifier> notifier;
};

TEST_F(PlayUpdateTest, TheDesktopBuildNeverListensNorCallsTheStore) {
  make(false);
  run(notifier->resumed());
  // Longer than the hour after which a resume checks again, so the silence below is not just the
  // interval at work.
  scheduler.advance(2h);
  run(notifier->resumed());
  run(notifier->check());
  EXPECT_EQ(notifier->current(), PlayUpdate{});
  EXPECT_FALSE(notifier->applies().get());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(events->listens(), 0);
}

TEST_F(PlayUpdateTest, TheCheckAtBuildReadsTheStoresReply) {
  struct Case {
    const char* name;
    StoreAnswer reply;
    PlayUpdate expected;
  };
  // An update without the flexible kind leaves the default state even though it is available. The
  // version code given as the text "91" is not converted: it becomes 0, and the update is still
  // offered.
  const std::vector<Case> cases = {
      {"a flexible update",
       {mapOf({{"availability", "available"}, {"flexible", true}, {"versionCode", 91}})},
       {Phase::available, 91, 0}},
      {"only the immediate kind",
       {mapOf({{"availability", "available"}, {"flexible", false}, {"versionCode", 91}})},
       {}},
      {"already downloaded",
       {mapOf({{"status", "downloaded"}, {"versionCode", 92}})},
       {Phase::downloaded, 92, 0}},
      {"a version code that is no integer",
       {mapOf({{"availability", "available"}, {"flexible", true}, {"versionCode", "91"}})},
       {Phase::available, 0, 0}},
      {"no reply at all", {}, {}},
      {"a platform error", {{}, "ERROR_API_NOT_AVAILABLE"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    debug.lines.clear();
    answers["check"] = c.reply;
    // A fresh notifier per case sends its own check, which is why exactly one call is expected
    // after the clearing above.
    make();
    EXPECT_EQ(calls, std::vector<QString>{"check"});
    EXPECT_EQ(notifier->current(), c.expected);
    EXPECT_EQ(events->listens() > 0, true) << "the state events are heard";
    if (!c.reply.code.empty()) {
      EXPECT_EQ(debug.lines,
                std::vector<QString>{"play update: check failed: ERROR_API_NOT_AVAILABLE no"});
    }
  }
}

TEST_F(PlayUpdateTest, AResumeChecksAgainOnlyAfterAnHour) {
  make();
  ASSERT_EQ(calls.size(), 1u);
  scheduler.advance(59min);
  run(notifier->resumed());
  EXPECT_EQ(calls.size(), 1u);
  // Now exactly 60 minutes after the first check, so the limit itself counts. The resume at 59
  // minutes did not restart the interval, or this one would come too early.
  scheduler.advance(1min);
  run(notifier->resumed());
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(PlayUpdateTest, StateEventsMoveTheDownloadOnlyWhenTheyMatter) {
  answers["check"] = {
      mapOf({{"availability", "available"}, {"flexible", true}, {"versionCode", 91}})};
  make();
  // While nothing runs, a cancel or a failure changes nothing, and other events are ignored.
  sendState("cancelled");
  sendState("failed");
  sendState("unknown");
  // The word is a known status, but the event is not a map, so its shape alone gets it ignored.
  storeEvents->send(QVariant(QStringLiteral("downloading")));
  settle();
  EXPECT_EQ(notifier->current(), (PlayUpdate{Phase::available, 91, 0}));

  std::vector<PlayUpdate> seen;
  auto listening = notifier->state().listen([&](const PlayUpdate& u) { seen.push_back(u); });
  // Pending already counts as downloading, at 0.
  sendState("pending", 0, 1000);
  // 4 of 1000 is 0.4 %, cut down to 0 %, which equals the state before it and so reaches no
  // listener.
  sendState("downloading", 4, 1000);
  sendState("downloading", 9, 1000);     // still 0 %
  sendState("downloading", 10, 1000);    // 1 %
  sendState("downloading", 19, 1000);    // still 1 %
  sendState("downloading", 5000, 1000);  // clamped to all of it
  sendState("downloading", 5, 0);        // no total: 0
  // Seven events give four changes: 0, then 0.01 at 10 of 1000, then 1 for 5000 of 1000, then 0
  // when the total is 0 and there is nothing to divide by.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (PlayUpdate{Phase::downloading, 91, 0}));
  EXPECT_EQ(seen[1], (PlayUpdate{Phase::downloading, 91, 0.01}));
  EXPECT_EQ(seen[2], (PlayUpdate{Phase::downloading, 91, 1}));
  EXPECT_EQ(seen[3], (PlayUpdate{Phase::downloading, 91, 0}));
  sendState("cancelled");
  EXPECT_EQ(phase(), Phase::available) << "a cancel while busy offers the update again";
  sendState("downloading", 500, 1000);
  sendState("failed");
  EXPECT_EQ(phase(), Phase::failed);
  sendState("downloaded");
  // The event carried no counts; the 0.5 comes from 500 of 1000 and was kept through the failure.
  EXPECT_EQ(notifier->current(), (PlayUpdate{Phase::downloaded, 91, 0.5}));
}

TEST_F(PlayUpdateTest, TheFlexibleKindFollowsTheStartReply) {
  struct Case {
    const char* name;
    StoreAnswer reply;
    Phase phase;
    std::vector<QString> calls;
  };
  // A start answered with "downloaded" goes on to the completion within the same update() call.
  // The failing case must stay last, because the retry after the loop uses the notifier it leaves
  // behind.
  const std::vector<Case> cases = {
      {"accepted", {"accepted"}, Phase::downloading, {"start"}},
      {"already downloaded", {"downloaded"}, Phase::installing, {"start", "complete"}},
      {"cancelled", {"cancelled"}, Phase::available, {"start"}},
      {"anything else", {"odd"}, Phase::none, {"start"}},
      {"a platform error", {{}, "ERROR_INTERNAL"}, Phase::failed, {"start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    answers["check"] = {mapOf({{"availability", "available"}, {"flexible", true}})};
    answers["start"] = c.reply;
    make();
    calls.clear();
    startedImmediate.clear();
    debug.lines.clear();
    run(notifier->update());
    EXPECT_EQ(phase(), c.phase);
    EXPECT_EQ(calls, c.calls);
    // Compares the whole list, so a second start would fail here too.
    EXPECT_EQ(startedImmediate, std::vector<bool>{false});
    if (!c.reply.code.empty()) {
      EXPECT_EQ(debug.lines, std::vector<QString>{"play update: start failed: ERROR_INTERNAL no"});
    }
  }
  // A retry after the failure starts again.
  answers["start"] = {"accepted"};
  run(notifier->update());
  EXPECT_EQ(phase(), Phase::downloading);
}

TEST_F(PlayUpdateTest, TheImmediateKindMarksAConnectedTunnelAndTakesTheMarkBackUnlessAccepted) {
  struct Case {
    const char* name;
    StoreAnswer reply;
    bool markerStays;
    bool storePage;
  };
  // A cancel is the user's answer and opens nothing, while an unknown reply or an error falls back
  // to the store page.
  const std::vector<Case> cases = {
      {"accepted", {"accepted"}, true, false},
      {"cancelled", {"cancelled"}, false, false},
      {"anything else", {"odd"}, false, true},
      {"a platform error", {{}, "ERROR_INTERNAL"}, false, true},
  };
  tunnel.set(core::TunnelStatus::of(core::TunnelState::connected));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The accepted case leaves its mark in the file, which would make the next case look marked at
    // the start.
    prefsFile->remove(StoredReconnectMarker::kFlagKey);
    opened.clear();
    answers["start"] = c.reply;
    // Stays empty if the start is never called, which the comparison with true below also rejects.
    std::optional<bool> markedAtStart;
    // Holds a reference to a local of this pass, so it is replaced in the next pass and emptied
    // after the loop.
    onCall = [&](const QString& method) {
      if (method == QLatin1String("start")) {
        markedAtStart = markerSet();
        // The store's events during its own update screen are not ours to follow.
        storeEvents->send(mapOf({{"status", "downloading"}, {"downloaded", 1}, {"total", 2}}));
      }
    };
    make();
    const PlayUpdate before = notifier->current();
    run(notifier->updateNow());
    settle();
    EXPECT_EQ(markedAtStart, true);
    EXPECT_EQ(startedImmediate.back(), true);
    EXPECT_EQ(markerSet(), c.markerStays);
    EXPECT_EQ(notifier->current(), before) << "the event during the update was ignored";
    if (c.storePage) {
      EXPECT_EQ(opened, (std::vector<QString>{"market://details?id=app.qox.client",
                                              "https://play.google.com/store/apps/"
                                              "details?id=app.qox.client"}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }

  // Not connected: no marker at all.
  onCall = {};
  tunnel.set(core::TunnelStatus::of(core::TunnelState::disconnected));
  prefsFile->remove(StoredReconnectMarker::kFlagKey);
  answers["start"] = {"accepted"};
  run(notifier->updateNow());
  EXPECT_FALSE(markerSet());
}

TEST_F(PlayUpdateTest, ADownloadedUpdateIsCompletedOnceAndAQuietFailureKeepsTheRestart) {
  makeDownloaded();
  run(notifier->installWhenSeen());
  EXPECT_EQ(calls, std::vector<QString>{"complete"});
  EXPECT_EQ(phase(), Phase::installing);
  // Stored as the build number in text, so the attempt is tied to this build.
  EXPECT_EQ(prefsFile->read(PlayUpdateNotifier::kInstallTriedKey), "2072");

  // A later run of the same build: not again, however often it is seen.
  notifier.reset();
  makeDownloaded();
  run(notifier->installWhenSeen());
  run(notifier->installWhenSeen());
  // The tried key stops the completion, and the phase stays at downloaded, so a restart can still
  // be offered.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(phase(), Phase::downloaded);

  // A quiet completion that fails returns to downloaded; the restart action then fails loudly.
  prefsFile->remove(PlayUpdateNotifier::kInstallTriedKey);
  answers["complete"] = {{}, "ERROR_INSTALL_NOT_ALLOWED"};
  // With a connected tunnel a completion sets the marker; otherwise the checks that it is gone
  // would prove nothing.
  tunnel.set(core::TunnelStatus::of(core::TunnelState::connected));
  notifier.reset();
  makeDownloaded();
  run(notifier->installWhenSeen());
  EXPECT_EQ(calls, std::vector<QString>{"complete"});
  EXPECT_EQ(phase(), Phase::downloaded);
  EXPECT_FALSE(markerSet()) << "the marker of a failed completion is taken back";
  // The explicit action reaches the store again after the quiet attempt, and its failure shows in
  // the phase.
  run(notifier->install());
  EXPECT_EQ(phase(), Phase::failed);
  EXPECT_FALSE(markerSet());
  EXPECT_EQ(debug.lines.back(), "play update: complete failed: ERROR_INSTALL_NOT_ALLOWED no");
}

TEST_F(PlayUpdateTest, AFailureDuringTheInstallTakesTheMarkerBack) {
  tunnel.set(core::TunnelStatus::of(core::TunnelState::connected));
  makeDownloaded();
  run(notifier->install());
  ASSERT_EQ(phase(), Phase::installing);
  EXPECT_TRUE(markerSet());
  // Arrives after the completion was already answered, so the event alone must undo the marker.
  sendState("failed");
  EXPECT_EQ(phase(), Phase::failed);
  // The removal may land after the phase has changed, so it is polled for up to 2 s.
  EXPECT_TRUE(qox::testing::runUntil([&] { return !markerSet(); }, 2s, &scheduler));
}

TEST(PlayStorePageTest, TheStoreAppFirstThenTheWebPage) {
  struct Case {
    const char* name;
    // One entry per opening in order, so a case needs as many entries as links it expects to be
    // opened.
    std::vector<std::optional<bool>> answers;  // none: a platform error
    std::size_t opened;
    std::vector<QString> debug;
  };
  // A plain false moves on to the web page without a debug line; an error is logged first.
  const std::vector<Case> cases = {
      {"the store app opens", {true}, 1, {}},
      {"no store app", {false, true}, 2, {}},
      {"the store app fails", {std::nullopt, true}, 2, {"play update: no market handler: E1"}},
      {"nothing opens",
       {std::nullopt, std::nullopt},
       2,
       {"play update: no market handler: E1", "play update: store page did not open: E2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DebugLines debug;
    std::vector<QString> opened;
    qox::testing::runTask(openPlayStorePage([&](QUrl link) -> QCoro::Task<bool> {
      // Taken before the link is added: 0 is the store app, 1 the web page.
      const std::size_t index = opened.size();
      opened.push_back(link.toString());
      if (!c.answers[index]) throw core::PlatformException(index == 0 ? "E1" : "E2");
      co_return *c.answers[index];
    }));
    EXPECT_EQ(opened.size(), c.opened);
    EXPECT_EQ(debug.lines, c.debug);
  }
}

}  // namespace
}  // namespace qox::app
