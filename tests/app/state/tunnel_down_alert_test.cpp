/*
 * Checks the notice shown while the VPN holds traffic, and the way back from it to a disconnect.
 * Calls made by the alert go through the VPN settings and the first end of a channel pair to a
 * fake runner at the second end, which records them and may delay or refuse its reply. Calls sent
 * from the second ends reach the alert once it listens, and run the disconnect. Both directions
 * share a fake scheduler, so a test must run or advance it before looking at results. The last
 * tests cover the real controller, the lockdown state and the excluded apps.
 */
#include "app/supervision/tunnel_down_alert.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <string>
#include <vector>

#include "app/platform/excluded_app.h"
#include "app/platform/vpn_lockdown_notifier.h"
#include "app/platform/vpn_settings.h"
#include "tests/app/state/debug_lines.h"
#include "tests/app/state/tunnel_fixture.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app::testing {
namespace {

using core::MethodCall;
using core::MethodChannel;
using core::PlatformException;
using core::TunnelState;
using core::TunnelStatus;
using qox::testing::FakeScheduler;
using namespace std::chrono_literals;

// The runner's side of "qox/system" and "qox/engine": records each call; can be slow or fail.
struct FakeRunner {
  // Only the system channel gets a handler; the engine channel is used just for calls towards the
  // app. The handler keeps a pointer to this object, so the runner must not be moved or copied.
  explicit FakeRunner(FakeScheduler& s) : scheduler(s) {
    system.second->setMethodCallHandler([this](MethodCall call) { return serve(std::move(call)); });
  }

  QCoro::Task<QVariant> serve(MethodCall call) {
    // Recorded before the delay and the failure, so slow and refused calls are counted too.
    calls.push_back(call);
    if (replyDelay > core::Duration::zero()) co_await scheduler.sleep(replyDelay);
    // An empty code means the call succeeds.
    if (!failCode.empty()) throw PlatformException(failCode, failMessage);
    co_return QVariant();
  }

  std::vector<QString> methods() const {
    std::vector<QString> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }

  // Must stay above the channel pairs: members are initialized in the order of declaration, and
  // both pairs are made with this scheduler.
  FakeScheduler& scheduler;
  // The first end belongs to the app, the second to the runner.
  std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<MethodChannel>> system =
      MethodChannel::makePair("qox/system", scheduler);
  std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<MethodChannel>> engine =
      MethodChannel::makePair("qox/engine", scheduler);
  std::vector<MethodCall> calls;
  core::Duration replyDelay{0};
  std::string failCode;
  std::string failMessage;
};

// The outcome of a launched task; the error stays empty unless the task threw.
struct Finished {
  bool done = false;
  std::string error;
};

// Takes both arguments by value, so the coroutine itself keeps the task and the result alive while
// it waits. An exception is turned into text, so done is set after a failure as well.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Finished> out) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

std::shared_ptr<Finished> launch(QCoro::Task<> task) {
  auto out = std::make_shared<Finished>();
  // The returned task is dropped on purpose: a QCoro coroutine goes on running without its task
  // object.
  track(std::move(task), out);
  return out;
}

// Holds its own share of the channel end until the reply arrives, and ignores the value of the
// reply.
QCoro::Task<> invoke(std::shared_ptr<MethodChannel> end, QString method) {
  co_await end->invokeMethod(std::move(method));
}

// The order of the members matters: the runner needs the scheduler, the settings need the runner's
// channels and the alert needs the settings. The alert's callbacks point back into this object, so
// it has to stay where it was built.
struct AlertFixture {
  FakeScheduler scheduler;
  FakeRunner runner{scheduler};
  VpnSettings settings{runner.system.first, runner.engine.first};
  QString language = "en";
  int disconnects = 0;
  core::Duration disconnectTakes{0};
  TunnelDownAlert alert{settings, [this] { return language; },
                        [this]() -> QCoro::Task<> {
                          // Counted before the wait, so a test can tell a disconnect that has
                          // begun from one that has finished.
                          ++disconnects;
                          co_await scheduler.sleep(disconnectTakes);
                        }};
};

TEST(TunnelDownAlert, HoldingNoticeInTheAppLanguageForEachAccessVerdict) {
  // Each case pairs a language and an access verdict with the full set of texts expected.
  struct Case {
    QString language;
    bool refused;
    QString title;
    QString body;
    QString action;
    QString channel;
  };
  const std::vector<Case> cases = {
      {"en", false, "No connection, the VPN is holding traffic",
       "The VPN stays on. The connection comes back by itself once the network or the server is "
       "available.",
       "Turn VPN off", "VPN reconnecting"},
      {"en", true, "Access is not active",
       "The VPN stays on, but there is no internet: your access has ended or the key is no longer "
       "valid. Turn the VPN off to renew.",
       "Turn VPN off", "VPN reconnecting"},
      {"ru", false, "Нет связи, VPN удерживает трафик",
       "VPN остаётся включённым. Связь вернётся сама, как только появится сеть или сервер.",
       "Выключить VPN", "Переподключение VPN"},
      {"ru", true, "Доступ не активен",
       "VPN остаётся включённым, но интернета нет: доступ закончился или ключ больше не действует. "
       "Выключите VPN, чтобы продлить доступ.",
       "Выключить VPN", "Переподключение VPN"},
      // A language without its own texts reads English.
      {"de", false, "No connection, the VPN is holding traffic",
       "The VPN stays on. The connection comes back by itself once the network or the server is "
       "available.",
       "Turn VPN off", "VPN reconnecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.toStdString() + (c.refused ? " refused" : ""));
    // A new fixture for each case keeps the recorded calls at exactly one.
    AlertFixture f;
    f.language = c.language;
    auto run = launch(f.alert.showHeld(c.refused));
    f.scheduler.runPending();
    ASSERT_TRUE(run->done);
    ASSERT_EQ(f.runner.calls.size(), 1u);
    EXPECT_EQ(f.runner.calls[0].method, "showTunnelDown");
    // The whole map is compared, so a missing or an additional key fails as well. The launch
    // action is the same in every language, as it is a command and not a text to show.
    const QVariantMap expected{{"channel", c.channel},
                               {"title", c.title},
                               {"body", c.body},
                               {"action", c.action},
                               {"launchAction", "disconnect"}};
    EXPECT_EQ(f.runner.calls[0].arguments.toMap(), expected);
    // Within the runner's limits.
    EXPECT_LE(c.title.size(), 63);
    // QString sizes count UTF-16 units, so a Cyrillic letter counts as one here, although it takes
    // two bytes in UTF-8.
    EXPECT_LE(c.body.size(), 255);
  }
}

TEST(TunnelDownAlert, AHoldThatOutlivesTheRefusalShowsTheOrdinaryNoticeNext) {
  AlertFixture f;
  // The second notice must be sent although one is already up, because the text has changed with
  // the verdict.
  launch(f.alert.showHeld(true));
  f.scheduler.runPending();
  launch(f.alert.showHeld(false));
  f.scheduler.runPending();
  ASSERT_EQ(f.runner.calls.size(), 2u);
  EXPECT_EQ(f.runner.calls[0].arguments.toMap().value("title"), "Access is not active");
  EXPECT_EQ(f.runner.calls[1].arguments.toMap().value("title"),
            "No connection, the VPN is holding traffic");
}

TEST(TunnelDownAlert, ShowHeldCompletesWhenTheRunnerHasReplied) {
  AlertFixture f;
  // With a reply after two seconds, the task must still be open after one and done after two.
  f.runner.replyDelay = 2s;
  auto run = launch(f.alert.showHeld(false));
  f.scheduler.advance(1s);
  EXPECT_FALSE(run->done);
  f.scheduler.advance(1s);
  EXPECT_TRUE(run->done);
}

TEST(TunnelDownAlert, ChannelFailuresArePrintedOnlyAndNeverRaised) {
  // The handler flag decides whether the runner answers at all, and %1 in the expected line stands
  // for the method called.
  struct Case {
    const char* name;
    std::string failCode;
    bool handler;
    QString line;
  };
  const std::vector<Case> cases = {
      {"tray refused", "tray_failed", true,
       "tunnel-down alert: PlatformException(tray_failed, the shell did not take the tray icon, "
       "null, null)"},
      {"no runner", "", false,
       "tunnel-down alert: MissingPluginException(No implementation found for method %1 on "
       "channel qox/system)"},
  };
  for (const auto& c : cases) {
    for (const bool show : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (show ? " show" : " clear"));
      AlertFixture f;
      f.runner.failCode = c.failCode;
      f.runner.failMessage = "the shell did not take the tray icon";
      // An empty handler removes the runner's side, so the call ends in a missing plugin error
      // instead of a refusal.
      if (!c.handler) f.runner.system.second->setMethodCallHandler({});
      // Created before the call, so that it catches the line printed by the failure.
      DebugLines debug;
      // Stays null for clear, which gives back nothing to wait for.
      std::shared_ptr<Finished> run;
      if (show) {
        run = launch(f.alert.showHeld(false));
      } else {
        f.alert.clear();
      }
      f.scheduler.runPending();
      if (run) {
        EXPECT_TRUE(run->done);
        // The failure was printed, not passed on to the caller.
        EXPECT_EQ(run->error, "");
      }
      const QString method = show ? "showTunnelDown" : "clearTunnelDown";
      // The line is copied first, because replace changes the string it is called on.
      EXPECT_EQ(debug.lines, std::vector<QString>{QString(c.line).replace("%1", method)});
    }
  }
}

TEST(TunnelDownAlert, ClearAsksTheRunnerWithoutAnArgumentAndWithoutWaiting) {
  AlertFixture f;
  f.runner.replyDelay = 5s;
  // A plain call: it returns at once, although the runner needs five seconds to reply.
  f.alert.clear();
  f.scheduler.runPending();
  ASSERT_EQ(f.runner.methods(), std::vector<QString>{"clearTunnelDown"});
  // An invalid QVariant is how a call without an argument arrives.
  EXPECT_FALSE(f.runner.calls[0].arguments.isValid());
  f.scheduler.advance(5s);  // lets the runner's reply end the call
}

TEST(TunnelDownAlert, TheUserTurningTheVpnOffRunsTheDisconnectBeforeTheReply) {
  AlertFixture f;
  f.disconnectTakes = 3s;
  f.alert.listenForUserOff();
  // The notice of the user turning the VPN off may come over either channel, and both must lead to
  // the same disconnect.
  for (auto* end : {&f.runner.system, &f.runner.engine}) {
    SCOPED_TRACE(end->first->name().toStdString());
    // The fixture is shared by both rounds, so the count is compared with its value at the start
    // of the round: 0 in the first, 1 in the second.
    const int before = f.disconnects;
    auto other = launch(invoke(end->second, "somethingElse"));
    f.scheduler.runPending();
    EXPECT_TRUE(other->done);
    EXPECT_EQ(other->error, "") << "every method gets an empty reply";
    EXPECT_EQ(f.disconnects, before);

    auto off = launch(invoke(end->second, "userTurnedOff"));
    // Two of the three seconds have passed: the disconnect has begun, but the reply is held back
    // until it ends.
    f.scheduler.advance(2s);
    EXPECT_EQ(f.disconnects, before + 1);
    EXPECT_FALSE(off->done);
    f.scheduler.advance(1s);
    EXPECT_TRUE(off->done);
    EXPECT_EQ(off->error, "");
  }
}

TEST(TunnelDownAlert, ARawConnectedStatusClearsUnlessStalledOrHolding) {
  // Only a connected status with neither flag raised clears the notice; each other case changes at
  // least one of these conditions.
  struct Case {
    TunnelState state;
    bool stalled;
    bool holding;
    bool clears;
  };
  const std::vector<Case> cases = {
      {TunnelState::connected, false, false, true},
      {TunnelState::connected, true, false, false},
      {TunnelState::connected, false, true, false},  // the hold keeps its notice
      {TunnelState::connecting, false, false, false},
      {TunnelState::reconnecting, false, false, false},
      {TunnelState::error, false, false, false},
      {TunnelState::disconnected, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::tunnelStateName(c.state)) + (c.stalled ? " stalled" : "") +
                 (c.holding ? " holding" : ""));
    AlertFixture f;
    // Starts without a status, so that setting one below is a change in every case, including
    // disconnected.
    State<core::TunnelStatusPtr> raw{nullptr};
    State<bool> stalled{c.stalled};
    State<bool> holding{c.holding};
    f.alert.followTunnel(raw, stalled, holding);
    raw.set(TunnelStatus::of(c.state));
    f.scheduler.runPending();
    // Comparing the full list of methods also shows that nothing else was sent.
    EXPECT_EQ(f.runner.methods(),
              c.clears ? std::vector<QString>{"clearTunnelDown"} : std::vector<QString>{});
  }
}

class TunnelDownAlertWithController : public TunnelFixture {};

TEST_F(TunnelDownAlertWithController, TurningOffFromTheNoticeDisconnectsTheTunnel) {
  // Named in full because the fixture has a launch of its own besides the one in this file. The
  // later call needs the one from this file, whose result also carries the error text.
  auto run = TunnelFixture::launch(controller().connect());
  settle();
  ASSERT_EQ(shown(), TunnelState::connected);

  // Built on the fixture's scheduler, so one settle moves both the channel calls and the
  // controller.
  FakeRunner runner(scheduler);
  VpnSettings settings(runner.system.first, runner.engine.first);
  TunnelDownAlert alert(
      settings, [] { return QString("en"); }, [this] { return controller().disconnect(); });
  alert.listenForUserOff();
  auto off = qox::app::testing::launch(invoke(runner.system.second, "userTurnedOff"));
  settle();
  EXPECT_TRUE(off->done);
  EXPECT_EQ(shown(), TunnelState::disconnected);
  // The journal shows an ordinary disconnect, the same as when the controller is called directly.
  EXPECT_EQ(journal(), (std::vector<std::string>{"info: connect: auto", "info: disconnect"}));
}

TEST(PlatformVpnSettings, LockdownFallsBackToTheDefaultsWhenTheTunnelIsNotConnected) {
  FakeScheduler scheduler;
  State<core::TunnelStatusPtr> shown{TunnelStatus::of(TunnelState::disconnected)};
  VpnLockdownNotifier notifier(scheduler, shown);
  scheduler.runPending();
  EXPECT_EQ(notifier.get(), VpnLockdown{});

  // Set by hand to values that differ from the defaults, so that a later fall back can be seen.
  notifier.state().set(VpnLockdown{true, true});
  shown.set(TunnelStatus::of(TunnelState::connected));
  EXPECT_EQ(notifier.get(), (VpnLockdown{true, true})) << "a refresh here changes nothing";
  // Reconnecting counts as not connected, so the values are dropped here too, not just on a full
  // disconnect.
  shown.set(TunnelStatus::of(TunnelState::reconnecting));
  EXPECT_EQ(notifier.get(), VpnLockdown{});
  // The same two flags in swapped places must not give the same hash.
  EXPECT_NE(std::hash<VpnLockdown>{}(VpnLockdown{true, false}),
            std::hash<VpnLockdown>{}(VpnLockdown{false, true}));
}

TEST(PlatformVpnSettings, NoAppIsExcludedFromTheTunnel) {
  FakeScheduler scheduler;
  EXPECT_TRUE(qox::testing::runTask(readExcludedApps(), &scheduler).empty());
  // Compares the characters; a plain equality check on C strings would compare their addresses.
  EXPECT_STREQ(excludedAppStatusName(ExcludedAppStatus::notInstalled), "not_installed");
}

}  // namespace
}  // namespace qox::app::testing
