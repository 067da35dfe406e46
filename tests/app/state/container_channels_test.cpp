// The root container's channel entries: the tray notice's menu item reaches the tunnel
// controller, and a channel nobody serves fails as a missing handler without hurting the app.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "app/platform/vpn_settings.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/tunnel_down_alert.h"
#include "tests/app/state/tunnel_fixture.h"

namespace qox::app::testing {
namespace {

class ContainerChannelsTest : public TunnelFixture {};

TEST_F(ContainerChannelsTest, TheNoticesMenuItemTurnsTheTunnelOffAndAHeldNoticeReachesTheRunner) {
  // The test plays the runner: it keeps one end of the pair and gives the other to the app, so
  // calls can be checked in both directions.
  auto [app, runner] = core::MethodChannel::makePair("qox/system", scheduler);
  std::vector<QString> calls;
  runner->setMethodCallHandler([&](core::MethodCall call) -> QCoro::Task<QVariant> {
    calls.push_back(call.method + " " + call.arguments.toMap().value("title").toString());
    co_return QVariant();
  });
  // The channel is set before rebuild(), so that the rebuilt container works with it.
  systemChannel = app;
  rebuild(prefs());
  launch(controller().connect());
  settle();
  ASSERT_EQ(shown(), core::TunnelState::connected);

  auto& alert = tunnelDownAlertProvider(c());
  launch(alert.showHeld(false));
  settle();
  ASSERT_EQ(calls.size(), 1u);
  // The handler joins method and title with a space, so this prefix pins the whole method name and
  // leaves the title open.
  EXPECT_TRUE(calls[0].startsWith("showTunnelDown ")) << calls[0].toStdString();

  // The channel end is passed as a parameter and not captured: a coroutine keeps its parameters in
  // its own frame, while captures would die with this temporary lambda.
  launch([](std::shared_ptr<core::MethodChannel> end) -> QCoro::Task<> {
    co_await end->invokeMethod("userTurnedOff");
  }(runner));
  settle();
  EXPECT_EQ(shown(), core::TunnelState::disconnected);
  EXPECT_EQ(journal().back(), "info: disconnect");
}

// No channel pair is set up here, so the notice has nobody to answer it, yet the launched task
// must still finish without an error.
TEST_F(ContainerChannelsTest, WithoutTheRunnersEndTheNoticeFailsQuietly) {
  auto& alert = tunnelDownAlertProvider(c());
  auto run = launch(alert.showHeld(true));
  settle();
  EXPECT_TRUE(run->done);
  EXPECT_FALSE(run->error) << "a channel failure never reaches the caller";
}

}  // namespace
}  // namespace qox::app::testing
