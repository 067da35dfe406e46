// The update flow over real downloads from a loopback HTTPS server (its root given to the
// flow's clients), an installer that records what it is handed, and the stored reconnect
// marker: when it downloads, what an install waits for and hands over, and every phase after.
#include "app/update/update_flow_notifier.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QtGlobal>

#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/plain_preferences.h"
#include "app/startup/stored_reconnect_marker.h"
#include "app/update/update_check.h"
#include "app/update/update_installer.h"
#include "app/update/update_offer.h"
#include "app/update/update_snooze.h"
#include "common/sha256.h"
#include "core/update/release_document.h"
#include "core/update/release_http_client.h"
#include "tests/app/state/debug_lines.h"
#include "tests/app/state/test_manifest.h"
#include "tests/core/update/release_signer.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace qox::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qox::testing::TestHttpAnswer;

// Records every hand-over and answers from a script; a started install by default.
class RecordingInstaller final : public UpdateInstaller {
 public:
  // Records the call before anything else, so a hand-over that ends in an exception still counts.
  // The hook runs next, while the install is under way, and sees what the flow had done before
  // handing over. The scripted answer comes last.
  QCoro::Task<InstallResult> install(fs::path file, Json envelope) override {
    calls.push_back({file, envelope});
    if (onInstall) onInstall();
    if (!results.empty()) {
      InstallResult next = results.front();
      results.pop_front();
      // The message "throw" is a signal to this class, not an answer. The entry is already removed
      // by then, so the next install is not hit by it again.
      if (next.message == "throw") throw std::runtime_error("the helper went away");
      co_return next;
    }
    co_return InstallResult{InstallOutcome::started, ""};
  }
  bool canInstall() const override { return can; }

  struct Call {
    fs::path file;
    Json envelope;
  };
  std::vector<Call> calls;
  // Used up from the front, one per install. A test that scripts a single failure therefore gets a
  // started install on its second attempt.
  std::deque<InstallResult> results;
  std::function<void()> onInstall;
  bool can = true;
};

// The root must be declared first because the server's identity is issued from it.
struct FlowPki {
  qox::testing::TestPki root = qox::testing::TestPki::root("QOX Flow Test Root");
  qox::testing::TestServerIdentity identity = root.issueServer();
};

// Gives repeatable content in which different small seeds yield different bytes: with seed 1 it
// begins 1, 132, 7. The seed thus changes the hash as well, and the product stays within int for
// the sizes used here.
QByteArray bytesOf(int size, int seed) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return bytes;
}

class UpdateFlowTest : public qox::testing::TempDirTest {
 protected:
  // Runs before the first fixture is built, which matters because the server member takes its
  // identity from pki in its initializer. The certificates are then shared by the tests of the
  // suite.
  static void SetUpTestSuite() { pki = new FlowPki; }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }

  // Ends the flow first, while the scheduler, the states and the installer that it was given still
  // exist.
  ~UpdateFlowTest() override { flow.reset(); }

  // A flow following the given check results (the fixture's by default) and handing over what
  // envelopeSource gives.
  void makeFlow(bool autoDownload = true, State<AppUpdatePtr>* results = nullptr) {
    // The new flow is constructed before the assignment destroys the previous one. Tests that call
    // this in a loop therefore clear appUpdate first, so that the new flow does not begin with the
    // last row's release. The lambdas read the fixture when called, which lets a test swap the
    // marker or the installer's presence afterwards.
    flow = std::make_unique<UpdateFlowNotifier>(UpdateFlowNotifier::Sources{
        .scheduler = scheduler,
        .appUpdate = results ? *results : appUpdate,
        .autoDownload = autoDownload,
        .dropsTunnel = true,
        .envelope = envelopeSource,
        .installer = [this]() -> UpdateInstaller* { return withInstaller ? &installer : nullptr; },
        .appExit = [this] { ++exits; },
        .updateDir = [this]() -> QCoro::Task<fs::path> {
          fs::create_directories(folder);
          co_return fs::path(folder);
        },
        .httpClient =
            [this] {
              QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
              // Replaces the list of authorities for this client alone, so it accepts the loopback
              // server's certificate without any change to the process-wide default.
              tls.setCaCertificates({pki->root.certificate()});
              return std::make_unique<core::ReleaseHttpClient>(scheduler, tls);
            },
        .tunnelState = tunnel,
        .marker = [this] { return marker; },
    });
  }

  // Describes the content as the release document would: its size, its hash and where it is
  // served. The version is derived from the build, so 2080 becomes 1.3.26 and 2081 becomes 1.3.27.
  core::PlatformRelease releaseOf(std::int64_t build, const QByteArray& content,
                                  const QByteArray& path) {
    const std::string_view view(content.constData(), static_cast<std::size_t>(content.size()));
    return core::PlatformRelease{"1.3." + std::to_string(build - 2054),
                                 build,
                                 static_cast<std::int64_t>(content.size()),
                                 common::sha256Hex(view),
                                 {server.url(QString::fromLatin1(path))}};
  }

  // The check reports a newer release whose installer the server serves at the path.
  core::PlatformRelease offer(std::int64_t build, const QByteArray& content, const QByteArray& path,
                              std::optional<TestHttpAnswer> answer = {}) {
    // The answer must be in place before the check result is set, because that setting is what
    // makes the flow download. An explicit answer may differ from the content, while the release
    // still describes the content.
    server.setAnswer(path, answer ? *answer : TestHttpAnswer::ok(content));
    const core::PlatformRelease release = releaseOf(build, content, path);
    appUpdate.set(std::make_shared<const AppUpdate>(AppUpdate{release, false}));
    return release;
  }

  bool until(const std::function<bool()>& done) {
    return qox::testing::runUntil(done, 10s, &scheduler);
  }
  // Waits for the phase for up to ten seconds instead of looking once, so a false result means
  // that it was not seen in that time.
  bool phaseIs(UpdatePhase phase) {
    return until([&] { return flow->flow().phase == phase; });
  }

  // Runs an install to its end. Tests that need one to stay pending call flow->install()
  // themselves and keep the task.
  void install() { qox::testing::runTask(flow->install(), &scheduler); }

  // The folder is created only when the flow asks for it, so a missing one counts as empty.
  // Directory order is unspecified, which is no matter while the tests expect a single file.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static FlowPki* pki;
  testing::DebugLines debugLines;
  std::vector<QString>& debug = debugLines.lines;
  qox::testing::FakeScheduler scheduler;
  qox::testing::TestHttpsServer server{pki->identity};
  State<AppUpdatePtr> appUpdate;
  State<core::TunnelStatusPtr> tunnel{core::TunnelStatus::of(core::TunnelState::disconnected)};
  RecordingInstaller installer;
  bool withInstaller = true;
  // The flow hands this on without reading it and the installer only records it, so it need not be
  // a signed document.
  std::optional<Json> envelope = Json{{"kid", "guf-ywwnzs-6378-91"}, {"payload", "e30"}};
  // Reads envelope at each call. A test that needs another source sets it before makeFlow(), which
  // passes it to the flow.
  std::function<std::optional<Json>()> envelopeSource = [this] { return envelope; };
  int exits = 0;
  fs::path folder = temp.path() / "qox-update";
  std::shared_ptr<PlainKeyValueFile> prefsFile =
      std::make_shared<PlainKeyValueFile>(temp.path() / "prefs");
  StoredReconnectMarker storedMarker{prefsFile};
  // Looked up through a lambda, so pointing it elsewhere affects a flow that already exists.
  ReconnectMarker* marker = &storedMarker;
  std::unique_ptr<UpdateFlowNotifier> flow;
  const QByteArray installer2080 = bytesOf(200'000, 1);
  const QByteArray installer2081 = bytesOf(210'000, 2);
};

FlowPki* UpdateFlowTest::pki = nullptr;

TEST_F(UpdateFlowTest, ANewerReleaseDownloadsAtOnceAndStaysWhileItsBuildDoes) {
  makeFlow();
  EXPECT_EQ(flow->flow(), UpdateFlow{});
  offer(2080, installer2080, "/dl/QOX-2080.exe");
  EXPECT_EQ(flow->flow().phase, UpdatePhase::idle) << "the download starts right after";
  ASSERT_TRUE(phaseIs(UpdatePhase::ready))
      << (debug.empty() ? QString() : debug.back()).toStdString();
  const UpdateFlow ready = flow->flow();
  EXPECT_EQ(ready.file, folder / "QOX-2080.exe");
  EXPECT_EQ(ready.progress, 1);
  EXPECT_EQ(server.requestCount(), 1);

  // The same build again (a refreshed catalog) keeps everything.
  appUpdate.set(std::make_shared<const AppUpdate>(*appUpdate.get()));
  // The condition is never true, so the loop runs for the whole 50 ms and a needless second
  // download would have time to show.
  qox::testing::runUntil([] { return false; }, 50ms, &scheduler);
  EXPECT_EQ(flow->flow(), ready);
  EXPECT_EQ(server.requestCount(), 1);

  // A higher build starts over and downloads again; the older file goes with the clearing.
  offer(2081, installer2081, "/dl/QOX-2081.exe");
  // Seen before the event loop runs again: the new release replaces the old one at once, and the
  // old file is no longer offered for install even though it is still on disk.
  EXPECT_EQ(flow->flow().phase, UpdatePhase::idle);
  EXPECT_EQ(flow->flow().release->build, 2081);
  EXPECT_EQ(flow->flow().file, std::nullopt);
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-2081.exe"});

  // A catalog without a newer release: no release, the file stays on disk.
  appUpdate.set(std::make_shared<const AppUpdate>());
  EXPECT_EQ(flow->flow(), UpdateFlow{});
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-2081.exe"});
}

TEST_F(UpdateFlowTest, AnInstallDuringTheDownloadJoinsItAndASecondTapDoesNothing) {
  makeFlow();
  TestHttpAnswer held = TestHttpAnswer::ok(installer2080);
  held.holdBody = true;
  offer(2080, installer2080, "/dl/QOX-setup.exe", held);
  // Waits until the request has reached the server, so that the installs below surely meet a
  // download in progress.
  ASSERT_TRUE(until([&] { return server.heldAnswers() == 1; }));
  EXPECT_EQ(flow->flow().phase, UpdatePhase::downloading);

  auto first = flow->install();
  auto second = flow->install();
  // The second task is finished first, while the body is still held. If it waited for the download
  // as the first one does, it could not return here.
  qox::testing::runTask(std::move(second), &scheduler);
  EXPECT_TRUE(installer.calls.empty()) << "the second tap returned at once";
  server.release();
  qox::testing::runTask(std::move(first), &scheduler);
  EXPECT_EQ(server.requestCount(), 1) << "one download";
  ASSERT_EQ(installer.calls.size(), 1u) << "one install";
  EXPECT_EQ(installer.calls[0].file, folder / "QOX-setup.exe");
  EXPECT_EQ(installer.calls[0].envelope, *envelope);
  // A started install does not bring the flow back to ready; the app is expected to exit, so the
  // phase must keep blocking further taps.
  EXPECT_EQ(flow->flow().phase, UpdatePhase::installing) << "until the app has ended";
  EXPECT_EQ(exits, 1);
  install();
  EXPECT_EQ(installer.calls.size(), 1u) << "nothing more while installing";
}

TEST_F(UpdateFlowTest, TheMarkerIsSetBeforeTheInstallOnlyWhileConnected) {
  struct Case {
    core::TunnelState state;
    bool marked;
  };
  const Case cases[] = {
      {core::TunnelState::connected, true},
      {core::TunnelState::disconnected, false},
      {core::TunnelState::connecting, false},
      {core::TunnelState::reconnecting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::tunnelStateName(c.state));
    // The rows share one preferences file, and a flag left by the connected row would make the
    // later ones look marked.
    prefsFile->remove(StoredReconnectMarker::kFlagKey);
    tunnel.set(core::TunnelStatus::of(c.state));
    makeFlow();
    offer(2080, installer2080, "/dl/QOX-setup.exe");
    ASSERT_TRUE(phaseIs(UpdatePhase::ready));
    std::optional<std::string> flagAtInstall;
    // Reads the flag from inside the hand-over. Reading it after install() would not show whether
    // it was written in time for the installer to end the app.
    installer.onInstall = [&] { flagAtInstall = prefsFile->read(StoredReconnectMarker::kFlagKey); };
    install();
    EXPECT_EQ(flagAtInstall.has_value(), c.marked);
    // Takes the release away so that the next row's flow starts with nothing to download.
    appUpdate.set(nullptr);
  }
}

TEST_F(UpdateFlowTest, ARefusedInstallFailsAndTheNextOneUsesTheSameFile) {
  makeFlow();
  offer(2080, installer2080, "/dl/QOX-setup.exe");
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  // One refusal only; the second install then gets the default answer and starts.
  installer.results = {{InstallOutcome::failed, "update refused: bad release signature"}};
  install();
  EXPECT_EQ(flow->flow().phase, UpdatePhase::failed);
  EXPECT_EQ(flow->flow().file, folder / "QOX-setup.exe") << "the file is kept";
  EXPECT_EQ(debug,
            std::vector<QString>{"update: install failed: update refused: bad release signature"});
  EXPECT_EQ(exits, 0);

  // Works from the failed phase because the file was kept: the flow goes straight to the installer
  // without asking the server.
  install();
  EXPECT_EQ(server.requestCount(), 1) << "no new download";
  EXPECT_EQ(installer.calls.size(), 2u);
  EXPECT_EQ(exits, 1);
}

TEST_F(UpdateFlowTest, WhatTheInstallerAnswersDecidesThePhase) {
  struct Case {
    const char* name;
    std::optional<InstallResult> result;  // none: no installer at all
    bool withEnvelope;
    UpdatePhase phase;
    int exits;
    std::vector<QString> debug;
  };
  // Only a started install ends the app, and a message that comes with it is not logged as an
  // error. Cancelling returns to ready, so the file can be installed later. Without an installer
  // or a release document the attempt fails with no debug line, unlike an exception, whose text is
  // logged.
  const std::vector<Case> cases = {
      {"started with a message",
       InstallResult{InstallOutcome::started, "relaunch unavailable: x"},
       true,
       UpdatePhase::installing,
       1,
       {}},
      {"a permission is missing",
       InstallResult{InstallOutcome::needsPermission, ""},
       true,
       UpdatePhase::needsPermission,
       0,
       {}},
      {"cancelled", InstallResult{InstallOutcome::cancelled, ""}, true, UpdatePhase::ready, 0, {}},
      {"the installer throws",
       InstallResult{InstallOutcome::started, "throw"},
       true,
       UpdatePhase::failed,
       0,
       {"update: install failed: the helper went away"}},
      {"no installer", std::nullopt, true, UpdatePhase::failed, 0, {}},
      {"no release document",
       InstallResult{InstallOutcome::started, ""},
       false,
       UpdatePhase::failed,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's file, so each row begins with a download of its own.
    fs::remove_all(folder);
    exits = 0;
    debug.clear();
    installer.calls.clear();
    withInstaller = c.result.has_value();
    // Assigned rather than appended, so an answer that a row did not use cannot reach the next
    // one.
    if (c.result) installer.results = {*c.result};
    envelope = c.withEnvelope ? std::optional<Json>(Json{{"kid", "k"}}) : std::nullopt;
    makeFlow();
    offer(2080, installer2080, "/dl/QOX-setup.exe");
    // Ready is reached in every row: the download needs neither the installer nor the envelope,
    // and their absence shows only at the install.
    ASSERT_TRUE(phaseIs(UpdatePhase::ready));
    install();
    EXPECT_EQ(flow->flow().phase, c.phase);
    EXPECT_EQ(exits, c.exits);
    EXPECT_EQ(debug, c.debug);
    appUpdate.set(nullptr);
  }
}

TEST_F(UpdateFlowTest, AnInstallWaitingForAPermissionRunsAgainOnResume) {
  makeFlow();
  offer(2080, installer2080, "/dl/QOX-setup.exe");
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  installer.results = {{InstallOutcome::needsPermission, ""}};
  install();
  ASSERT_EQ(flow->flow().phase, UpdatePhase::needsPermission);

  // The flow has to ask canInstall() on resume. Calling the installer regardless would raise the
  // count to 2 here.
  installer.can = false;
  flow->resumed();
  qox::testing::runUntil([] { return false; }, 50ms, &scheduler);
  EXPECT_EQ(installer.calls.size(), 1u) << "still no permission";
  installer.can = true;
  flow->resumed();
  // The resumed install is not awaited through a task, so the test watches for its last effect,
  // the exit.
  EXPECT_TRUE(until([&] { return exits == 1; }));
  EXPECT_EQ(installer.calls.size(), 2u);
}

TEST_F(UpdateFlowTest, ANetworkFailureMayBeTriedAgainAndAWrongFileIsRejected) {
  makeFlow();
  offer(2080, installer2080, "/dl/QOX-setup.exe", TestHttpAnswer::ok("", "text/plain"));
  // Replaces the answer that offer() has just set, which is in time because the download begins
  // only once the event loop runs. The first request gets a 503 and the second the real file.
  server.setAnswers("/dl/QOX-setup.exe", {[] {
                                            TestHttpAnswer gone;
                                            gone.status = 503;
                                            return gone;
                                          }(),
                                          TestHttpAnswer::ok(installer2080)});
  ASSERT_TRUE(phaseIs(UpdatePhase::failed));
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].startsWith("update: download failed: ReleaseDownloadException: "))
      << debug[0].toStdString();
  EXPECT_EQ(flow->flow().file, std::nullopt);
  install();  // "Try again": downloads and installs in one go
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(installer.calls.size(), 1u);
  EXPECT_EQ(exits, 1);

  // A server that sends other bytes: rejected, and nothing more is tried for that build.
  installer.calls.clear();
  // The release describes the 210,000 bytes of installer2081, but the server sends the 200,000 of
  // installer2080, so neither size nor hash can match. The flow is still in installing from the
  // attempt above, and a new build starts it over even so.
  offer(2081, installer2081, "/dl/QOX-2081.exe", TestHttpAnswer::ok(installer2080));
  ASSERT_TRUE(phaseIs(UpdatePhase::rejected));
  install();
  // Counted by path, since the total still includes the two requests for build 2080.
  EXPECT_EQ(server.requestCount("/dl/QOX-2081.exe"), 1);
  EXPECT_TRUE(installer.calls.empty());
  // Another build starts over.
  offer(2082, installer2081, "/dl/QOX-2082.exe");
  EXPECT_TRUE(phaseIs(UpdatePhase::ready));
}

TEST_F(UpdateFlowTest, ProgressChangesAtMostOncePerWholePercent) {
  makeFlow();
  std::vector<double> seen;
  auto listening = flow->state().listen([&](const UpdateFlow& f) {
    if (f.phase == UpdatePhase::downloading) seen.push_back(f.progress);
  });
  // One percent is 30,000 bytes here, so a body that arrives in smaller pieces would bring several
  // updates per percent if the flow passed each one on.
  const QByteArray large = bytesOf(3'000'000, 3);
  offer(2080, large, "/dl/QOX-setup.exe");
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0) << "the download starts at 0";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Compares whole percents: 0.014 followed by 0.019 would fail, as both round down to 1, while
    // 0.019 followed by 0.021 passes.
    EXPECT_GT(std::floor(seen[i] * 100), std::floor(seen[i - 1] * 100)) << i;
  }
  // The whole percents from 0 to 100 are 101 values, the most that a strictly rising series can
  // have.
  EXPECT_LE(seen.size(), 101u);
}

TEST_F(UpdateFlowTest, AMarkerThatCannotBeWrittenEndsTheAttemptAndALaterOneWorks) {
  StoredReconnectMarker broken(
      std::make_shared<PlainKeyValueFile>(temp.write("not-a-folder", "x")));
  marker = &broken;
  // The marker is written only while connected; in another state the broken one would not be
  // touched and the install would go through.
  tunnel.set(core::TunnelStatus::of(core::TunnelState::connected));
  makeFlow();
  offer(2080, installer2080, "/dl/QOX-setup.exe");
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  install();
  EXPECT_EQ(flow->flow().phase, UpdatePhase::failed) << "not stuck in installing";
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].startsWith("update: install failed: ")) << debug[0].toStdString();
  // The marker comes before the hand-over, so a failed write means the installer is not reached
  // and the app does not exit.
  EXPECT_TRUE(installer.calls.empty());

  // The same flow goes on with a working marker, which shows that the failed attempt left nothing
  // behind that blocks the next.
  marker = &storedMarker;
  install();
  EXPECT_EQ(installer.calls.size(), 1u);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(prefsFile->read(StoredReconnectMarker::kFlagKey));
}

TEST_F(UpdateFlowTest, AReplacedReleasesDownloadIsAbortedBeforeTheNextOneTouchesTheFolder) {
  makeFlow();
  TestHttpAnswer held = TestHttpAnswer::ok(installer2080);
  held.holdBody = true;
  // Both releases name their file alike, so they share one partial file's name.
  offer(2080, installer2080, "/old/QOX-setup.exe", held);
  // The first download must be open before the second release arrives, or there would be nothing
  // to abort.
  ASSERT_TRUE(until([&] { return server.heldAnswers() == 1; }));
  offer(2081, installer2081, "/new/QOX-setup.exe");
  ASSERT_TRUE(phaseIs(UpdatePhase::ready));
  EXPECT_EQ(flow->flow().release->build, 2081);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"QOX-setup.exe"});
  // The name is the same for both releases, so only the content tells which one the file belongs
  // to.
  EXPECT_EQ(temp.read("qox-update/QOX-setup.exe"), installer2081.toStdString());
  // Lets the first answer go on after the second file is complete. A download that was still alive
  // would now write to the shared name or change the phase.
  server.release();
  qox::testing::runUntil([] { return false; }, 100ms, &scheduler);
  EXPECT_EQ(flow->flow().release->build, 2081) << "the older result changes nothing";
  EXPECT_EQ(flow->flow().phase, UpdatePhase::ready);
  EXPECT_EQ(temp.read("qox-update/QOX-setup.exe"), installer2081.toStdString());
}

TEST_F(UpdateFlowTest, ANewerReleaseIsFoundDownloadedOfferedSnoozedAndInstalled) {
  const qox::testing::ReleaseSigner signer;
  const core::UpdateKeys keys = signer.keys();
  server.setAnswer("/dl/QOX-setup.exe", TestHttpAnswer::ok(installer2080));
  // Built from the bytes that the server sends, so the size and hash in the signed entry match the
  // download. The minimum equals the running build, which keeps the update optional.
  const Json document = signer.sign(qox::testing::ReleaseSigner::payload(
      2072, qox::testing::ReleaseSigner::entry(2080, installer2080.toStdString(),
                                               {server.url("/dl/QOX-setup.exe")})));
  State<core::SubscriptionSnapshotRef> snapshot(core::SubscriptionSnapshot::empty());
  UpdateCheck check(UpdateCheck::Sources{
      .snapshot = snapshot,
      .appBuild = 2072,
      .playUpdates = []() -> QCoro::Task<bool> { co_return false; },
      .storeBuild = false,
      .keys = keys,
      .platform = std::string(core::kReleasePlatform),
  });
  // Takes the document from the snapshot at the time of the call. It dereferences the catalog and
  // its release without a check, so an install may be asked for only after the snapshot below has
  // been set.
  envelopeSource = [&snapshot]() -> std::optional<Json> {
    return *snapshot.get()->manifest()->app().release();
  };
  // Here the flow follows the real check instead of the fixture's state, so setting the snapshot
  // drives the check, and the check's result drives the download.
  makeFlow(true, &check.state());
  // Computed anew on each call from the current result and phase, since nothing keeps an offer up
  // to date here.
  const auto offered = [&] {
    return updateOffer(
        UpdateOfferInputs{.update = check.state().get(), .flowPhase = flow->flow().phase});
  };

  snapshot.set(testing::snapshotOf(core::SubscriptionPhase::ready,
                                   testing::makeManifest(testing::defaultLocations(), document)));
  EXPECT_EQ(offered(), (UpdateOffer{UpdateOfferKind::optional, 2080, false}));
  ASSERT_TRUE(phaseIs(UpdatePhase::ready)) << "downloaded at once";

  PlainPreferences preferences(prefsFile);
  UpdateSnooze snooze(preferences);
  qox::testing::runTask(snooze.later(2080, scheduler.now()), &scheduler);
  EXPECT_TRUE(qox::testing::runTask(snooze.hides(2080, scheduler.now() + 1h), &scheduler));

  // Goes ahead although the snooze is active: it hides the offer and does not stop an install that
  // the user asks for.
  install();
  ASSERT_EQ(installer.calls.size(), 1u);
  EXPECT_EQ(installer.calls[0].envelope, document) << "the document exactly as the catalog has it";
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace qox::app
