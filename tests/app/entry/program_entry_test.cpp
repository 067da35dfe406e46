// The program entry over recording parts: the order in which the objects of a run are made,
// the overrides that carry them into the root container, and the two failures the entry
// handles itself (unreadable preferences, a failing restore).
#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config/license_registry.h"
#include "app/container/container_entries.h"
#include "app/entry/program_entry.h"
#include "app/feature_records/feature_entries.h"
#include "app/feature_records/ios_account.h"
#include "app/network/connectivity_network_monitor.h"
#include "app/network/network_entries.h"
#include "app/network/network_monitor.h"
#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/prefs_entries.h"
#include "app/report/diag_client.h"
#include "app/report/report_entries.h"
#include "app/routing/handoff_links.h"
#include "app/startup/reconnect_marker.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/diag/event_journal.h"
#include "core/prefs/user_prefs.h"
#include "core/subscription/subscription_service.h"
#include "core/subscription/subscription_store.h"
#include "tests/app/state/fake_connectivity_source.h"
#include "tests/app/state/fake_tunnel_engine.h"
#include "tests/core/subscription/memory_account_data_store.h"
#include "tests/core/subscription/provider_fixture.h"
#include "tests/support/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unowned.h"

namespace qox::app {
namespace {

using core::testing::keyUrl;

std::vector<std::string>* debugSink = nullptr;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (debugSink) debugSink->push_back(text.toStdString());
}

using qox::testing::unowned;

// Preferences whose read answers a text or fails.
class ScriptedPrefs final : public PrefsStore {
 public:
  QCoro::Task<std::optional<QString>> read() override {
    if (readError) throw std::runtime_error(*readError);
    co_return std::optional<QString>(text);  // a copy: the stored text stays
  }
  QCoro::Task<> write(QString value) override {
    text = std::move(value);
    ++writes;
    co_return;
  }
  std::optional<QString> text;
  std::optional<std::string> readError;
  int writes = 0;
};

// The real provider, with a restore that can be made to fail.
class RestoreFailing final : public core::SubscriptionService {
 public:
  explicit RestoreFailing(core::SubscriptionService& inner) : _inner(inner) {}
  core::EventStream<core::SubscriptionSnapshotRef>& snapshots() override {
    return _inner.snapshots();
  }
  core::SubscriptionSnapshotRef current() const override { return _inner.current(); }
  const std::optional<core::CatalogVersion>& acceptedVersion() const override {
    return _inner.acceptedVersion();
  }
  const std::optional<core::WallTime>& issuedAt() const override { return _inner.issuedAt(); }
  const std::optional<core::WallTime>& expiresAt() const override { return _inner.expiresAt(); }
  const std::optional<core::WallTime>& fetchedAt() const override { return _inner.fetchedAt(); }
  std::optional<core::CatalogFreshnessState> freshness() const override {
    return _inner.freshness();
  }
  QCoro::Task<> restore() override {
    throw std::runtime_error("the store is locked");
    co_return;
  }
  QCoro::Task<> refresh(std::optional<core::Duration> budget) override {
    co_await _inner.refresh(budget);
  }
  QCoro::Task<> forget() override { co_await _inner.forget(); }
  QCoro::Task<core::ImportOutcome> importManifestUrl(QUrl url) override {
    co_return co_await _inner.importManifestUrl(std::move(url));
  }
  QCoro::Task<core::ImportOutcome> importManifestUrls(QList<QUrl> urls) override {
    co_return co_await _inner.importManifestUrls(std::move(urls));
  }

 private:
  core::SubscriptionService& _inner;
};

class ProgramEntryTest : public core::testing::ProviderTest {
 protected:
  // Records each part as the entry asks for it; hands out the fixture's objects.
  class Parts final : public ProgramParts {
   public:
    explicit Parts(ProgramEntryTest& t) : _t(t) {}

    void registerEngineLicense(LicenseRegistry&) override { note("registerEngineLicense"); }
    std::shared_ptr<core::SubscriptionStore> makeSubscriptionStore() override {
      note("makeSubscriptionStore");
      return unowned(_t.store);
    }
    QCoro::Task<std::string> ensureDeviceId(core::SubscriptionStore& store) override {
      note("ensureDeviceId");
      EXPECT_EQ(&store, &_t.store);
      co_return std::string("device-7");
    }
    QCoro::Task<std::string> ensureClashSecret(core::SubscriptionStore&) override {
      note("ensureClashSecret");
      co_return std::string(32, 'S');
    }
    std::shared_ptr<PrefsStore> makePrefsStore() override {
      note("makePrefsStore");
      return _t.prefs;
    }
    std::shared_ptr<PlainKeyValueFile> makePreferencesFile() override {
      note("makePreferencesFile");
      if (!_t.preferencesFile) return nullptr;
      return std::make_shared<PlainKeyValueFile>(_t.prefsFolder.path());
    }
    std::shared_ptr<NetworkMonitor> makeNetworkMonitor() override {
      note("makeNetworkMonitor");
      return _t.monitor;
    }
    std::shared_ptr<core::EventJournal> makeEventJournal() override {
      note("makeEventJournal");
      return _t.journal;
    }
    core::CatalogTrustStore catalogKeys() override {
      note("catalogKeys");
      return core::CatalogTrustStore({_t.key.trusted()});
    }
    std::shared_ptr<core::ManifestClient> makeManifestClient(core::CatalogTrustStore,
                                                             core::DeviceIdentity device,
                                                             core::EventJournal& journal) override {
      note("makeManifestClient");
      _t.device = device;
      EXPECT_EQ(&journal, _t.journal.get()) << "the client writes to the run's journal";
      return unowned<core::ManifestClient>(_t.client);
    }
    std::shared_ptr<core::SubscriptionService> makeSubscriptionProvider(
        core::ManifestClient&, core::SubscriptionStore&) override {
      note("makeSubscriptionProvider");
      if (_t.restoreFails) return std::make_shared<RestoreFailing>(*_t.provider);
      return unowned<core::SubscriptionService>(*_t.provider);
    }
    core::EventStream<QUrl>& platformLinks() override {
      note("platformLinks");
      return _t.platform;
    }
    QCoro::Task<std::optional<QUrl>> initialLink() override {
      note("initialLink");
      co_return std::nullopt;
    }
    std::shared_ptr<HandoffLinks> makeHandoffLinks() override {
      note("makeHandoffLinks");
      auto [app, runner] = core::MethodChannel::makePair("qox/handoff", _t.scheduler);
      _t.runnerHandoff = runner;
      return std::make_shared<HandoffLinks>(app, _t.scheduler);
    }
    void completeOverrides(Overrides& overrides) override {
      note("completeOverrides");
      overrides.tunnelEngine = [this] { return _t.engine; };
      if (_t.accountStore) {
        BuildFlags flags;
        flags.iosAccountEnabled = true;
        overrides.buildFlags = flags;
        overrides.accountDataStore = _t.accountStore;
      }
    }
    void showRootView(AppContainer& container) override {
      note("showRootView");
      _t.phaseAtShow = _t.provider->current()->phase();
      _t.restoringAtShow = accountStateProvider(container).state().get().restoring;
      EXPECT_EQ(_t.entry->container(), &container);
    }

   private:
    void note(const char* step) { _t.steps.push_back(step); }
    ProgramEntryTest& _t;
  };

  ProgramEntryTest() { previous = qInstallMessageHandler(captureDebug); }
  ~ProgramEntryTest() override {
    qInstallMessageHandler(previous);
    debugSink = nullptr;
  }

  void start() {
    debugSink = &debug;
    entry = std::make_unique<ProgramEntry>(scheduler, std::make_unique<Parts>(*this));
    run(entry->run());
    settle();
  }

  QtMessageHandler previous = nullptr;
  std::vector<std::string> steps;
  std::vector<std::string> debug;
  std::shared_ptr<ScriptedPrefs> prefs = std::make_shared<ScriptedPrefs>();
  std::shared_ptr<testing::FakeConnectivitySource> connectivity =
      std::make_shared<testing::FakeConnectivitySource>();
  std::shared_ptr<ConnectivityNetworkMonitor> monitor =
      std::make_shared<ConnectivityNetworkMonitor>(scheduler, connectivity);
  std::shared_ptr<core::EventJournal> journal =
      std::make_shared<core::EventJournal>(scheduler.clock());
  std::shared_ptr<testing::FakeTunnelEngine> engine =
      std::make_shared<testing::FakeTunnelEngine>(scheduler);
  core::EventStream<QUrl> platform{scheduler};
  std::shared_ptr<core::MethodChannel> runnerHandoff;
  std::optional<core::DeviceIdentity> device;
  std::optional<core::SubscriptionPhase> phaseAtShow;
  std::optional<bool> restoringAtShow;
  // The account's stored values, in account mode; none keeps the build's own mode and store.
  std::shared_ptr<core::testing::MemoryAccountDataStore> accountStore;
  bool restoreFails = false;
  // A preferences file of the test, which outlives each run; none otherwise.
  bool preferencesFile = false;
  qox::testing::TempDir prefsFolder;
  std::unique_ptr<ProgramEntry> entry;
};

TEST_F(ProgramEntryTest, BuildsTheRunInOrderAndHandsTheVeryObjectsToTheContainer) {
  store.record = active();
  client.hold(keyUrl());
  prefs->text = R"({"location":"nl-ams","dataConsent":true})";
  start();

  const std::vector<std::string> expected = {
      "registerEngineLicense", "makeSubscriptionStore",    "ensureDeviceId",
      "ensureClashSecret",     "makePrefsStore",           "makePreferencesFile",
      "makeNetworkMonitor",    "makeEventJournal",         "catalogKeys",
      "makeManifestClient",    "makeSubscriptionProvider", "platformLinks",
      "initialLink",           "makeHandoffLinks",         "completeOverrides",
      "showRootView",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(phaseAtShow, core::SubscriptionPhase::loading) << "the root view comes after restore";
  ASSERT_TRUE(device);
  EXPECT_EQ(device->deviceId(), "device-7");
  EXPECT_EQ(device->operatingSystem(), "windows");

  AppContainer& c = *entry->container();
  EXPECT_EQ(&subscriptionStoreProvider(c), &store);
  EXPECT_EQ(&subscriptionServiceProvider(c), provider.get());
  EXPECT_EQ(&eventJournalProvider(c), journal.get());
  EXPECT_EQ(&networkMonitorProvider(c), monitor.get());
  EXPECT_EQ(clashApiSecretProvider(c), std::string(32, 'S'));
  EXPECT_EQ(initialUserPrefsProvider(c).location(), "nl-ams");
  EXPECT_TRUE(initialUserPrefsProvider(c).dataConsent());
  ASSERT_NE(diagClientProvider(c).device(), std::nullopt);
  EXPECT_EQ(diagClientProvider(c).device()->deviceId(), "device-7");
  EXPECT_GE(connectivity->checks, 1) << "the monitor is asked once at start";
  EXPECT_EQ(startupProvider(c).phase(), StartupPhase::ready)
      << "the start-up phases ran: the stored catalog shows, so nothing waited for the server";
  EXPECT_TRUE(debug.empty()) << debug.front();
}

TEST_F(ProgramEntryTest, PreferencesThatCannotBeUsedGiveTheDefaults) {
  struct Case {
    const char* name;
    std::optional<QString> text;
    std::optional<std::string> readError;
    std::vector<std::string> debug;
  };
  const std::vector<Case> cases = {
      {"not JSON", QString("{location"), std::nullopt, {}},
      {"not an object", QString("[1,2]"), std::nullopt, {}},
      {"unreadable",
       QString(R"({"location":"nl-ams"})"),
       "disk gone",
       {"prefs: read failed: disk gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    debug.clear();
    prefs->text = c.text;
    prefs->readError = c.readError;
    start();
    EXPECT_EQ(debug, c.debug);
    const auto& initial = initialUserPrefsProvider(*entry->container());
    EXPECT_EQ(initial.location(), "auto");
    EXPECT_FALSE(initial.dataConsent());
    EXPECT_EQ(prefs->text, c.text) << "the stored text stays as it was";
    EXPECT_EQ(prefs->writes, 0);
    EXPECT_EQ(steps.back(), "showRootView");
    entry.reset();
  }
}

TEST_F(ProgramEntryTest, AMarkerSetInOneRunBringsTheTunnelBackAtTheNextStartOnly) {
  preferencesFile = true;
  store.record = active();
  client.hold(keyUrl());
  // The user connected before the update, so the consent is given.
  prefs->text = R"({"dataConsent":true})";
  const auto startUp = [this] {
    // A fresh engine each run: the last run's container disposed its own.
    engine = std::make_shared<testing::FakeTunnelEngine>(scheduler);
    start();
    ASSERT_TRUE(qox::testing::runUntil(
        [&] { return startupProvider(*entry->container()).phase() == StartupPhase::ready; },
        std::chrono::seconds(10), &scheduler));
    settle();
  };

  startUp();
  ReconnectMarker* marker = reconnectMarkerProvider(*entry->container());
  ASSERT_NE(marker, nullptr) << "the run has the stored marker";
  EXPECT_EQ(engine->count("start"), 0);
  // Just before the install the update flow sets it; then the app ends.
  qox::testing::runTask(marker->set(), &scheduler);
  entry.reset();

  startUp();
  EXPECT_TRUE(qox::testing::runUntil(
      [&] { return engine->status()->state == core::TunnelState::connected; },
      std::chrono::seconds(10), &scheduler))
      << "the next start reconnects";
  EXPECT_EQ(engine->count("start"), 1);
  entry.reset();

  startUp();
  qox::testing::runUntil([] { return false; }, std::chrono::milliseconds(200), &scheduler);
  EXPECT_EQ(engine->count("start"), 0) << "the marker was taken: one start only";
}

TEST_F(ProgramEntryTest, TheRootViewWaitsForTheSavedSignInToBeReadButNotLong) {
  for (const bool readEnds : {true, false}) {
    SCOPED_TRACE(readEnds ? "the read ends" : "the read hangs");
    steps.clear();
    restoringAtShow.reset();
    accountStore = std::make_shared<core::testing::MemoryAccountDataStore>(scheduler);
    accountStore->holdNext("readIosAccountSession");
    debugSink = &debug;
    entry = std::make_unique<ProgramEntry>(scheduler, std::make_unique<Parts>(*this));
    auto running = core::testing::start(entry->run());
    settle();
    ASSERT_TRUE(accountStore->holding("readIosAccountSession"));
    EXPECT_NE(steps.back(), "showRootView") << "not while the saved sign-in is being read";
    scheduler.advance(ProgramEntry::kSignInReadWait - std::chrono::milliseconds(1));
    EXPECT_NE(steps.back(), "showRootView");
    if (readEnds) {
      accountStore->release("readIosAccountSession");
      settle();
      EXPECT_EQ(restoringAtShow, false) << "the first view knows whether the user is signed in";
    } else {
      scheduler.advance(std::chrono::milliseconds(1));
      EXPECT_EQ(restoringAtShow, true) << "a slow read shows the sign-in screen's wait";
      accountStore->release("readIosAccountSession");
      settle();
    }
    EXPECT_EQ(steps.back(), "showRootView");
    EXPECT_TRUE(running.done());
    entry.reset();
  }
}

TEST_F(ProgramEntryTest, AFailingRestoreIsPrintedAndTheStartGoesOn) {
  restoreFails = true;
  start();
  EXPECT_EQ(debug, std::vector<std::string>{"subscription: restore failed: the store is locked"});
  EXPECT_EQ(steps.back(), "showRootView");
  EXPECT_NE(entry->container(), nullptr);
}

}  // namespace
}  // namespace qox::app
