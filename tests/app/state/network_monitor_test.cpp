/*
 * Checks how a list of connection kinds becomes an online flag, a link flag and a type name, and
 * how the monitor turns successive lists into change events. The fixture logs three streams into
 * one vector, so the order between streams can be compared as well as the values. Its push hands a
 * list to the fake source and then runs the scheduler, since delivery waits for that. The last
 * tests cover the one-shot type check and the Qt source, whose expectations must hold whether or
 * not a backend loads on the machine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/network/connectivity_network_monitor.h"
#include "app/network/connectivity_result.h"
#include "app/network/network_type_check.h"
#include "app/network/online_flag.h"
#include "app/network/qt_connectivity_source.h"
#include "fake_connectivity_source.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using R = ConnectivityResult;
using qox::testing::FakeScheduler;
using testing::FakeConnectivitySource;

TEST(ConnectivityResults, ClassifiesEachList) {
  struct Case {
    ConnectivityResults results;
    bool online;
    bool link;
    std::string type;
  };
  // A tunnel alone is online but has no link. With wifi and mobile together the type is "mobile",
  // although wifi comes first in the list.
  const std::vector<Case> cases = {
      {{}, false, false, "other"},
      {{R::none}, false, false, "other"},
      {{R::vpn}, true, false, "other"},
      {{R::wifi}, true, true, "wifi"},
      {{R::wifi, R::mobile}, true, true, "mobile"},
      {{R::vpn, R::ethernet}, true, true, "other"},
      {{R::none, R::bluetooth}, true, true, "other"},
      {{R::satellite}, true, true, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.results.size()) + " results, type " + c.type);
    EXPECT_EQ(isOnlineFrom(c.results), c.online);
    EXPECT_EQ(linkOnlineFrom(c.results), c.link);
    EXPECT_EQ(networkTypeFrom(c.results), c.type);
  }
}

class MonitorTest : public ::testing::Test {
 protected:
  // Listening gives no initial value, so a test's log starts with its first real change.
  MonitorTest() {
    online =
        monitor.online().listen([this](bool v) { events.push_back(v ? "online" : "offline"); });
    types = monitor.networkTypes().listen([this](const std::string& t) { events.push_back(t); });
    links = monitor.linkChanges().listen(
        [this](bool v) { events.push_back(v ? "link up" : "link down"); });
  }

  void push(const ConnectivityResults& results) {
    source->push(results);
    scheduler.runPending();
  }

  FakeScheduler scheduler;
  std::shared_ptr<FakeConnectivitySource> source = std::make_shared<FakeConnectivitySource>();
  ConnectivityNetworkMonitor monitor{scheduler, source};
  std::vector<std::string> events;
  // Declared last, so the subscriptions are destroyed before the events vector their callbacks
  // write to, and before the monitor.
  core::Subscription online, types, links;
};

TEST_F(MonitorTest, BeforeAnyResultReportsOnlineLinkUpAndOtherWithoutCheckingItself) {
  EXPECT_TRUE(monitor.isOnline());
  EXPECT_TRUE(monitor.linkUp());
  EXPECT_EQ(monitor.networkType(), "other");
  EXPECT_EQ(source->checks, 0);
}

TEST_F(MonitorTest, EmitsOnlyRealChangesInOrderOnlineTypeLink) {
  push({R::vpn});  // online stays, type stays "other", the link goes
  EXPECT_EQ(events, (std::vector<std::string>{"link down"}));
  EXPECT_TRUE(monitor.isOnline());

  events.clear();
  // The link already went with the vpn-only list, so no second "link down" follows. The monitor
  // names this state "none", while networkTypeFrom gives "other" for the same list.
  push({R::none});
  EXPECT_EQ(events, (std::vector<std::string>{"offline", "none"}));
  EXPECT_EQ(monitor.networkType(), "none");

  events.clear();
  push({R::wifi});
  EXPECT_EQ(events, (std::vector<std::string>{"online", "wifi", "link up"}));

  events.clear();
  push({R::mobile});  // a new kind of network only
  EXPECT_EQ(events, (std::vector<std::string>{"mobile"}));

  events.clear();
  // The log is not cleared between the two pushes: the first three events belong to the loss, the
  // last three to the return.
  push({R::none});
  push({R::mobile});  // offline and back on the same network
  EXPECT_EQ(events, (std::vector<std::string>{"offline", "none", "link down", "online", "mobile",
                                              "link up"}));
}

TEST_F(MonitorTest, CheckAppliesTheAnswerAndGivesOnline) {
  source->answer = {R::none};
  EXPECT_FALSE(qox::testing::runTask(monitor.check(), &scheduler));
  // The answer also travels through the streams, so the scheduler must run before the events are
  // compared.
  scheduler.runPending();
  EXPECT_FALSE(monitor.isOnline());
  EXPECT_EQ(events, (std::vector<std::string>{"offline", "none", "link down"}));
}

TEST_F(MonitorTest, FailedCheckReachesTheCallerAndKeepsTheValues) {
  push({R::wifi});
  source->failCheck = true;
  EXPECT_THROW(qox::testing::runTask(monitor.check(), &scheduler), std::runtime_error);
  EXPECT_TRUE(monitor.isOnline());
  EXPECT_EQ(monitor.networkType(), "wifi");
}

TEST_F(MonitorTest, OnlineFlagFollowsTheDeliveredValuesFromTheMonitorsOwn) {
  push({R::none});
  OnlineFlag flag(monitor);
  EXPECT_FALSE(flag.online());
  // Pushes to the source directly, because the fixture's push would run the scheduler and hide the
  // moment before delivery.
  source->push({R::wifi});
  EXPECT_FALSE(flag.online()) << "the stream has not delivered yet";
  scheduler.runPending();
  EXPECT_TRUE(flag.online());
}

TEST(NetworkTypeCheck, GivesTheFreshTypeAndOtherOnFailureFromOneSource) {
  auto source = std::make_shared<FakeConnectivitySource>();
  int made = 0;
  // The factory counts its calls: three checks must share the one source it made.
  NetworkTypeCheck check([&] {
    ++made;
    return source;
  });
  source->answer = {R::none};
  EXPECT_EQ(qox::testing::runTask(check()), "other");  // never "none"
  source->answer = {R::wifi, R::mobile};
  EXPECT_EQ(qox::testing::runTask(check()), "mobile");
  source->failCheck = true;
  EXPECT_EQ(qox::testing::runTask(check()), "other");
  EXPECT_EQ(made, 1);
}

TEST(QtConnectivitySource, AnswersOneKindWhetherOrNotABackendLoads) {
  QtConnectivitySource source;
  const auto results = qox::testing::runTask(source.check());
  ASSERT_EQ(results.size(), 1u);
  // With a backend the kind depends on the machine, so only the size of the answer is checked
  // then.
  if (!source.available()) {
    EXPECT_EQ(results.front(), R::other);
  }
  auto subscription = source.listen([](const ConnectivityResults&) {});
}

TEST(QtConnectivitySource, ABackendLoadedLaterIsHeardByTheListenersStillSubscribed) {
  QtConnectivitySource source(QtConnectivitySource::Backend::loadLater);
  EXPECT_FALSE(source.available());
  EXPECT_EQ(qox::testing::runTask(source.check()), ConnectivityResults{R::other});
  std::vector<ConnectivityResults> heard;
  std::vector<ConnectivityResults> heardByClosed;
  auto subscription = source.listen([&](const ConnectivityResults& r) { heard.push_back(r); });
  auto closed = source.listen([&](const ConnectivityResults& r) { heardByClosed.push_back(r); });
  // Cancelled before the load, so this listener must stay silent in both branches below.
  closed.cancel();

  source.load();
  source.load();  // once only
  const auto now = qox::testing::runTask(source.check());
  if (source.available()) {
    // Exactly one entry: neither the second load nor the check adds another.
    EXPECT_EQ(heard, std::vector<ConnectivityResults>{now});
  } else {
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(now, ConnectivityResults{R::other});
  }
  EXPECT_TRUE(heardByClosed.empty());
}

}  // namespace
}  // namespace qox::app
