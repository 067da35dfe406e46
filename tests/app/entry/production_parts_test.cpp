// The real parts of a run over a private user folder, without a window (the start settles at the
// fallback): what a first start keeps for later is written once the start has settled, and a
// change made before that is neither lost nor hidden by the start's preloaded reading.
#include "app/entry/production_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QNetworkInformation>

#include "app/entry/after_first_frame.h"
#include "app/network/connectivity_result.h"
#include "app/network/network_monitor.h"
#include "app/prefs/prefs_store.h"
#include "core/runtime/method_channel.h"
#include "core/store/roaming_folder.h"
#include "core/store/secure_key_value_file.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

#if defined(Q_OS_LINUX)
#include "app/network/netlink_connectivity_source.h"
#endif

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

class ProductionPartsTest : public testing::TempDirTest {
 protected:
#if defined(_WIN32)
  // On Windows the stores live in the user's roaming folder, which no variable moves: under Wine
  // the run's own user starts each case from an empty folder; on a real machine the folder holds
  // that user's own QOX data, so the cases skip there.
  void SetUp() override {
    if (!testing::underWine()) GTEST_SKIP() << "would use this Windows user's own QOX folder";
    clearRoamingFolder();
  }
  void TearDown() override {
    if (testing::underWine()) clearRoamingFolder();
  }
  static void clearRoamingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(core::userRoamingFolder(), ignored);
  }
#endif
  std::unique_ptr<ProductionParts> start() {
    auto handoff = core::MethodChannel::makePair(QStringLiteral("qox/handoff"), scheduler);
    auto system = core::MethodChannel::makePair(QStringLiteral("qox/system"), scheduler);
    return std::make_unique<ProductionParts>(
        AppHost(scheduler, handoff.second, system.second, std::nullopt, {}));
  }
  // What the secure file holds, read afresh.
  static std::optional<std::string> stored(const char* key) {
    return core::SecureKeyValueFile::forCurrentUser()->read(key);
  }

  testing::ScopedEnv config{"XDG_CONFIG_HOME", temp.path()};
  testing::FakeScheduler scheduler;
};

TEST_F(ProductionPartsTest, AFirstStartsIdsAreStoredOnceTheStartHasSettledAndTheNextStartUsesThem) {
  std::string deviceId;
  std::string secret;
  {
    auto parts = start();
    auto store = parts->makeSubscriptionStore();
    deviceId = runTask(parts->ensureDeviceId(*store), &scheduler);
    secret = runTask(parts->ensureClashSecret(*store), &scheduler);
    EXPECT_FALSE(deviceId.empty());
    EXPECT_FALSE(secret.empty());
    auto prefs = parts->makePrefsStore();
    runTask(prefs->write(QStringLiteral(R"({"location":"de"})")), &scheduler);
    EXPECT_EQ(runTask(prefs->read(), &scheduler), QStringLiteral(R"({"location":"de"})"));
    EXPECT_EQ(stored("qox.device_id"), std::nullopt) << "written once the start has settled";
    EXPECT_EQ(stored("qox.clash_secret"), std::nullopt);

    scheduler.advance(AfterFirstFrame::kFallback);
    ASSERT_TRUE(runUntil(
        [&] { return stored("qox.device_id") == deviceId && stored("qox.clash_secret") == secret; },
        5s, &scheduler));
  }
  auto next = start();
  auto store = next->makeSubscriptionStore();
  EXPECT_EQ(runTask(next->ensureDeviceId(*store), &scheduler), deviceId);
  EXPECT_EQ(runTask(next->ensureClashSecret(*store), &scheduler), secret);
  EXPECT_EQ(runTask(next->makePrefsStore()->read(), &scheduler),
            QStringLiteral(R"({"location":"de"})"));
}

#if defined(Q_OS_LINUX)
TEST_F(ProductionPartsTest, TheMonitorReadsTheKernelsRoutesAtOnceWithoutQtsNetworkBackend) {
  auto parts = start();
  auto monitor = parts->makeNetworkMonitor();
  NetlinkConnectivitySource system(scheduler);
  const ConnectivityResults now = runTask(system.check(), &scheduler);
  // Before the start has settled: the first check answers what the system has.
  EXPECT_EQ(runTask(monitor->check(), &scheduler), isOnlineFrom(now));
  EXPECT_EQ(monitor->linkUp(), linkOnlineFrom(now));
  EXPECT_EQ(monitor->networkType(), isOnlineFrom(now) ? networkTypeFrom(now) : "none");
  scheduler.advance(AfterFirstFrame::kFallback);
  runUntil([] { return false; }, 100ms, &scheduler);
  EXPECT_EQ(QNetworkInformation::instance(), nullptr)
      << "no network information plugin, nor the libraries it brings, is loaded";
}
#endif

}  // namespace
}  // namespace qox::app
