#include "app/entry/network_start.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/one_shot.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using qox::testing::runUntil;
using qox::testing::TestHttpsServer;
using qox::testing::TestPki;

// The start, opened by the test; everyone who asked before waits for it.
struct StartGate {
  explicit StartGate(core::Scheduler& scheduler) : scheduler(scheduler) {}
  void open() {
    opened = true;
    for (const auto& waiter : waiting) waiter->setValue(core::Done{});
  }
  core::Scheduler& scheduler;
  bool opened = false;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> waiting;
};

QCoro::Task<> passThrough(StartGate* gate) {
  if (gate->opened) co_return;
  auto waiter = std::make_shared<core::OneShot<core::Done>>(gate->scheduler);
  gate->waiting.push_back(waiter);
  co_await waiter->wait();
}

// The catalog and account calls made before the start send nothing until it is there, then go
// out as asked.
TEST(NetworkStartTest, CallsMadeBeforeTheStartGoOutOnceItIsThere) {
  qox::testing::FakeScheduler scheduler;
  const TestPki root = TestPki::root("QOX Test Root");
  TestHttpsServer server(root.issueServer());
  StartGate gate(scheduler);
  const NetworkStart start = [&gate] { return passThrough(&gate); };
  core::EventJournal journal(scheduler.clock());
  ManifestClientAfterStart catalog(start, {}, core::DeviceIdentity("device", "windows"), journal,
                                   scheduler, core::httpClientTrustingOnly({root.certificate()}));
  IosAccountApiAfterStart account(start, scheduler,
                                  core::httpClientTrustingOnly({root.certificate()}), true,
                                  server.url("/").authority());

  auto fetched = std::make_shared<qox::testing::detail::TaskOutcome<core::ManifestResult>>();
  auto fetching =
      qox::testing::detail::capture(catalog.fetch(server.url("/app/key"), nullptr), fetched);
  auto asked = std::make_shared<qox::testing::detail::TaskOutcome<IosAccess>>();
  auto asking = qox::testing::detail::capture(account.session("token"), asked);

  EXPECT_FALSE(runUntil([&] { return server.requestCount() > 0; }, 100ms, &scheduler));
  EXPECT_FALSE(fetched->done);
  EXPECT_FALSE(asked->done);

  gate.open();
  ASSERT_TRUE(runUntil([&] { return fetched->done && asked->done; }, 10s, &scheduler));
  EXPECT_EQ(server.requestCount("/app/key"), 1);
  EXPECT_EQ(server.requestCount("/api/account/android/session"), 1);
  // Nothing answers those paths: the catalog is not found, the account call fails.
  ASSERT_TRUE(fetched->value.has_value());
  EXPECT_TRUE(std::holds_alternative<core::ManifestNotFound>(*fetched->value));
  EXPECT_TRUE(asked->error != nullptr);
}

}  // namespace
}  // namespace qox::app
