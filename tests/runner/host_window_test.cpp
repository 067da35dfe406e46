/*
 * Drives a host window through everything it exchanges with the app, other processes and the tray.
 * Creating the window hands out an AppHost with two channels: handoff carries links, and system
 * carries the tunnel notice. Calls from the app are run to their end on a fake scheduler, and
 * calls to the app are recorded by handlers once the pending work has run. The tray is a fake
 * whose log both sets its answers and keeps its requests. Tests that need a second window drop the
 * host first and then the window.
 */
#include "runner/host_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSystemTrayIcon>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/tray_icon_shell.h"
#include "tests/runner/fake_tray_shell.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::runner {
namespace {

using core::MethodCall;
using core::MethodChannel;
using qox::testing::FakeScheduler;
using qox::testing::runTask;
using testing::FakeTrayShell;
using testing::TrayShellLog;

QVariantMap notice(const QString& title, const QString& body, const QString& action) {
  return {{"title", title},
          {"body", body},
          {"action", action},
          {"channel", "vpn"},
          {"launchAction", "open"}};
}

// Passes the length in UTF-16 units, so the copy does not depend on finding a terminator.
std::u16string utf16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// Members are destroyed in reverse order, so the window goes before the host and the scheduler it
// was given. The log is shared and can still be read after the window and its shell are gone.
struct HostWindowTest : ::testing::Test {
  FakeScheduler scheduler;
  std::shared_ptr<TrayShellLog> log = std::make_shared<TrayShellLog>();
  std::optional<app::AppHost> host;
  std::unique_ptr<HostWindow> window;
  std::vector<MethodCall> toAppHandoff;
  std::vector<MethodCall> toAppSystem;

  void SetUp() override { makeWindow(std::make_unique<FakeTrayShell>(log)); }

  // Builds the window and plays the app's side of it. The host must be filled as soon as create()
  // returns, which shows that the start callback runs inside it. A failed assertion here leaves
  // only this helper and not the calling test.
  void makeWindow(std::unique_ptr<TrayShell> shell) {
    window = std::make_unique<HostWindow>(scheduler, std::move(shell),
                                          [this](app::AppHost h) { host.emplace(std::move(h)); });
    ASSERT_TRUE(window->create("QOX", QPoint(10, 10), QSize(390, 720), std::nullopt));
    ASSERT_TRUE(host.has_value());
    // Stands for the app's end of the channel: it records the call and answers with an empty
    // value.
    host->handoff->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
      toAppHandoff.push_back(call);
      co_return QVariant();
    });
    host->system->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
      toAppSystem.push_back(call);
      co_return QVariant();
    });
  }

  // Runs the call to its end on the fake scheduler and gives its result. An error from the host
  // comes out as an exception, which the tests catch.
  QVariant call(const std::shared_ptr<MethodChannel>& channel, const QString& method,
                const QVariant& arguments = {}) {
    return runTask(channel->invokeMethod(method, arguments), &scheduler);
  }
  QVariant system(const QString& method, const QVariant& arguments = {}) {
    return call(host->system, method, arguments);
  }
  // Takes the queued links as the app does, so a second call does not give them again.
  QStringList ready() { return call(host->handoff, "ready").toStringList(); }

  // Handing over the view is not enough to show the window. The pending work has to run as well,
  // so tests that need a visible window start here.
  void showAppView() {
    host->showRootView(new QLabel("app"));
    scheduler.runPending();
  }
};

TEST_F(HostWindowTest, StartsTheAppWithItsHandlersInPlaceAndTheStartLink) {
  host.reset();
  QStringList readyDuringStart;
  std::optional<QString> startLink;
  HostWindow early(scheduler, std::make_unique<FakeTrayShell>(log), [&](app::AppHost h) {
    // The link and both channels are read from h before it is moved into host at the end of this
    // callback.
    startLink = h.initialLink;
    // The app may call at once, from inside its start.
    readyDuringStart = runTask(h.handoff->invokeMethod("ready"), &scheduler).toStringList();
    EXPECT_NO_THROW(runTask(h.system->invokeMethod("clearTunnelDown"), &scheduler));
    host.emplace(std::move(h));
  });
  ASSERT_TRUE(early.create("QOX", QPoint(10, 10), QSize(390, 720), QString("qox://start")));
  EXPECT_EQ(startLink, QString("qox://start"));
  // The start link came with the host, so it must not be queued for "ready" too, or the app would
  // open it twice.
  EXPECT_TRUE(readyDuringStart.isEmpty());
  EXPECT_EQ(host->handoff->name(), "qox/handoff");
  EXPECT_EQ(host->system->name(), "qox/system");
  // Made once.
  EXPECT_FALSE(early.create("QOX", QPoint(10, 10), QSize(390, 720), std::nullopt));
}

TEST_F(HostWindowTest, IsHiddenUntilTheAppHandsItsViewThenShowsItFillingTheWindow) {
  EXPECT_FALSE(window->isVisible());
  auto* view = new QLabel("app");
  host->showRootView(view);
  // The view is already in place before the scheduler runs, so the window does not appear empty.
  EXPECT_EQ(window->childContent(), view);
  scheduler.runPending();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(view->parentWidget(), window.get());
}

TEST_F(HostWindowTest, CopyDataTakesTheBytesBeforeTheFirstNulWithin8192Bytes) {
  struct Case {
    const char* name;
    QByteArray record;
    bool taken;
    QString delivered;  // what "ready" gives for it
  };
  const QByteArray longLink(8191, 'a');
  // Lengths are given wherever a record holds a NUL, as a plain literal would end there. The
  // largest record taken is 8191 bytes and a NUL, 8192 in all, while 8192 bytes without one are
  // refused. The record of 8193 bytes has a good link in its first 8, so its total size alone
  // refuses it. In the last case each of the two bad bytes becomes one replacement character.
  const std::vector<Case> cases = {
      {"link and its NUL", QByteArray("qox://one\0", 10), true, "qox://one"},
      {"bytes after the NUL are dropped", QByteArray("qox://two\0junk", 14), true, "qox://two"},
      {"no NUL: all bytes", QByteArray("qox://three"), true, "qox://three"},
      {"8191 bytes and the NUL", longLink + QByteArray(1, '\0'), true, QString(longLink)},
      {"8192 bytes without a NUL", QByteArray(8192, 'b'), false, {}},
      {"8193 bytes, refused before it is read",
       QByteArray("qox://x\0", 8) + QByteArray(8185, 'c'),
       false,
       {}},
      {"empty record", QByteArray(), false, {}},
      {"NUL first: an empty link", QByteArray("\0qox://y", 8), false, {}},
      {"bad UTF-8 is taken and reaches the app with replacement characters",
       QByteArray("qox://\xff\xfe\0", 9), true,
       QString::fromUtf8("qox://\xEF\xBF\xBD\xEF\xBF\xBD")},
  };
  // Read once after the loop, so a refused record that had left something in the queue would show
  // up between the others.
  QStringList expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window->onLinkCopyData(c.record), c.taken);
    if (c.taken) expected.push_back(c.delivered);
  }
  EXPECT_EQ(ready(), expected);
}

TEST_F(HostWindowTest, ReadyGivesTheQueuedLinksInOrderOnceThenLinksAreSentAtOnce) {
  // Sixteen links fill the queue. The next one is refused, and the list from "ready" shows that it
  // pushed out none of the earlier ones.
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(window->onLinkCopyData("qox://" + QByteArray::number(i) + '\0')) << i;
  EXPECT_FALSE(window->onLinkCopyData(QByteArray("qox://17\0", 9)));
  scheduler.runPending();
  EXPECT_TRUE(toAppHandoff.empty());  // nothing is pushed before "ready"

  QStringList expected;
  for (int i = 0; i < 16; ++i) expected.push_back("qox://" + QString::number(i));
  EXPECT_EQ(ready(), expected);
  // The first "ready" empties the queue, and from then on new links go to the app as "link" calls.
  EXPECT_TRUE(ready().isEmpty());

  EXPECT_TRUE(window->onLinkCopyData(QByteArray("qox://late\0", 11)));
  EXPECT_TRUE(window->onLinkCopyData(QByteArray("qox://later\0", 12)));
  scheduler.runPending();
  ASSERT_EQ(toAppHandoff.size(), 2u);
  EXPECT_EQ(toAppHandoff[0].method, "link");
  EXPECT_EQ(toAppHandoff[0].arguments, QVariant(QString("qox://late")));
  EXPECT_EQ(toAppHandoff[1].arguments, QVariant(QString("qox://later")));
  // Links that were sent are not queued as well, so the app does not get them twice.
  EXPECT_TRUE(ready().isEmpty());
}

TEST_F(HostWindowTest, OtherMethodsOnEitherChannelAreNotImplemented) {
  // "link" and "userTurnedOff" go from the window to the app, so the app cannot call them itself.
  // The third name differs from a real method only in its capitals.
  EXPECT_THROW(call(host->handoff, "link", "qox://x"), core::MissingPluginException);
  EXPECT_THROW(system("userTurnedOff"), core::MissingPluginException);
  EXPECT_THROW(system("showtunneldown", notice("T", "B", "A")), core::MissingPluginException);
}

TEST_F(HostWindowTest, ShowTunnelDownGivesTheShellTheCutTextsAndTheFullActionLabel) {
  // Each text is longer than its limit. The title of 200 characters is cut to 127 for the tooltip
  // and to 63 for the balloon, the body of 300 to 255, and the label keeps all 300.
  const QString title(200, QChar('t'));
  const QString body(300, QChar('b'));
  const QString action(300, QChar('a'));
  EXPECT_EQ(system("showTunnelDown", notice(title, body, action)), QVariant());
  ASSERT_EQ(log->operations(), (std::vector<std::string>{"add"}));
  // Refers to an element of log->steps, so it is not used after the next request, which may move
  // the elements.
  const TrayTexts& sent = log->steps[0].texts;
  EXPECT_EQ(sent.tooltip, utf16(title.left(127)));
  EXPECT_EQ(sent.balloonTitle, utf16(title.left(63)));
  EXPECT_EQ(sent.balloonBody, utf16(body.left(255)));
  EXPECT_EQ(sent.menuLabel, utf16(action));

  // Again while shown: the one icon is updated with the new label.
  EXPECT_EQ(system("showTunnelDown", notice("Held", "Still down", "Выключить VPN")), QVariant());
  ASSERT_EQ(log->operations(), (std::vector<std::string>{"add", "modify"}));
  EXPECT_EQ(log->steps[1].texts.menuLabel, u"Выключить VPN");
  EXPECT_EQ(log->steps[1].texts.tooltip, u"Held");
}

TEST_F(HostWindowTest, ArgumentsThatAreNotStringsOfAMapReadAsEmptyTexts) {
  struct Case {
    const char* name;
    QVariant arguments;
  };
  // QVariant could turn 5 or the byte array into text, so the empty results show that values of
  // other types are not converted.
  const std::vector<Case> cases = {
      {"no argument", QVariant()},
      {"a list", QVariantList{"T", "B", "A"}},
      {"a string", QString("title")},
      {"values of other types",
       QVariantMap{{"title", 5}, {"body", QByteArray("b")}, {"action", QVariantList{"a"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The icon from the first case stays, so later cases may reach the shell as a modify. Clearing
    // the steps makes one request the right count either way.
    log->steps.clear();
    EXPECT_EQ(system("showTunnelDown", c.arguments), QVariant());
    ASSERT_EQ(log->steps.size(), 1u);
    const TrayTexts& sent = log->steps[0].texts;
    EXPECT_EQ(sent.tooltip, u"");
    EXPECT_EQ(sent.balloonBody, u"");
    EXPECT_EQ(sent.menuLabel, u"");
  }
}

TEST_F(HostWindowTest, TrayFailedWhenTheShellDoesNotTakeTheIcon) {
  log->takesAdd = false;
  try {
    system("showTunnelDown", notice("T", "B", "A"));
    FAIL() << "no error";
  } catch (const core::PlatformException& e) {
    // Caught by hand because the code, the message and the missing details are all part of what
    // the app receives.
    EXPECT_EQ(e.code(), "tray_failed");
    EXPECT_EQ(e.errorMessage(), "the shell did not take the tray icon");
    EXPECT_FALSE(e.details().isValid());
  }
  // The window keeps its normal close.
  showAppView();
  // The failed notice left no icon to bring the window back with, so close must not merely hide
  // it.
  window->close();
  EXPECT_TRUE(window->isGone());
}

#if !defined(_WIN32)
// (Windows has its own shell over Shell_NotifyIconW: tests/windows.)
TEST_F(HostWindowTest, TrayFailedFromTheSystemTrayShellWhenTheSystemHasNoTray) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
  // The fixture has already made a window with the fake shell. It is replaced here by one with the
  // real Qt shell.
  host.reset();
  window.reset();
  makeWindow(std::make_unique<TrayIconShell>());
  try {
    system("showTunnelDown", notice("T", "B", "A"));
    FAIL() << "no error";
  } catch (const core::PlatformException& e) {
    EXPECT_EQ(e.code(), "tray_failed");
  }
  // Clearing after a failed notice is not an error.
  EXPECT_EQ(system("clearTunnelDown"), QVariant());
}
#endif

TEST_F(HostWindowTest, ChoosingTheMenuItemSendsUserTurnedOffOncePerPick) {
  ASSERT_EQ(system("showTunnelDown", notice("T", "B", "Turn off")), QVariant());
  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);
  scheduler.runPending();
  ASSERT_EQ(toAppSystem.size(), 1u);
  EXPECT_EQ(toAppSystem[0].method, "userTurnedOff");
  // An invalid QVariant means that the call carries no argument.
  EXPECT_FALSE(toAppSystem[0].arguments.isValid());

  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);
  scheduler.runPending();
  // A pick does not clear the notice, so a second pick is sent as well. It stops only when the app
  // clears the notice.
  EXPECT_EQ(toAppSystem.size(), 2u);

  // After the notice is cleared a late pick means nothing.
  EXPECT_EQ(system("clearTunnelDown"), QVariant());
  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);
  scheduler.runPending();
  EXPECT_EQ(toAppSystem.size(), 2u);
}

TEST_F(HostWindowTest, CloseWhileTheNoticeIsShownHidesAndSendsTheNoticeAgain) {
  showAppView();
  ASSERT_EQ(system("showTunnelDown", notice("Title", "Body", "Off")), QVariant());
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isGone());
  EXPECT_TRUE(window->hiddenByClose());
  // The second step comes from the close itself: the notice is sent again as an update of the icon
  // already there.
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "modify"}));
  EXPECT_EQ(log->steps.back().texts.balloonBody, u"Body");
  // The app keeps its channel.
  EXPECT_EQ(system("showTunnelDown", notice("Title", "Body", "Off")), QVariant());

  // A click on the icon brings it back.
  testing::fireTrayEvent(*log, TrayEvent::Activated);
  // The click acts at once, without the scheduler having to run.
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->hiddenByClose());
}

TEST_F(HostWindowTest, CloseIsForRealWithoutANoticeOrWhenTheShellNoLongerTakesIt) {
  for (const bool noticeShown : {false, true}) {
    SCOPED_TRACE(noticeShown ? "the shell dropped the icon" : "no notice");
    host.reset();
    window.reset();
    // A new log for each pass, so the refusals set in the second one start from a shell that takes
    // everything.
    log = std::make_shared<TrayShellLog>();
    makeWindow(std::make_unique<FakeTrayShell>(log));
    showAppView();
    if (noticeShown) {
      ASSERT_EQ(system("showTunnelDown", notice("T", "B", "A")), QVariant());
      // The fake's modify needs holdsIcon and its add needs takesAdd, so with both false the shell
      // can take the notice neither as an update nor as a new icon. Hiding the window then would
      // leave the user no way back to it.
      log->holdsIcon = false;
      log->takesAdd = false;
    }
    window->close();
    EXPECT_TRUE(window->isGone());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->trayNotice().shown());
    // The app can no longer raise a notice for a window that is gone.
    EXPECT_THROW(system("showTunnelDown", notice("T", "B", "A")), core::MissingPluginException);
  }
}

TEST_F(HostWindowTest, ClearTunnelDownClosesAWindowStillHiddenByClose) {
  struct Case {
    const char* name;
    bool hideByClose;
    bool bringBack;
    bool gone;
  };
  // What counts is whether the window is still hidden by its close when the notice is cleared.
  // Bringing it forward ends that state, so the third case stays open although it was closed once.
  const std::vector<Case> cases = {
      {"no notice closes nothing", false, false, false},
      {"hidden by close: closed for real", true, false, true},
      {"hidden, then brought forward by a second start: stays open", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    window.reset();
    log = std::make_shared<TrayShellLog>();
    makeWindow(std::make_unique<FakeTrayShell>(log));
    showAppView();
    if (c.hideByClose) {
      ASSERT_EQ(system("showTunnelDown", notice("T", "B", "A")), QVariant());
      window->close();
      ASSERT_TRUE(window->hiddenByClose());
    }
    if (c.bringBack) window->bringForward();
    EXPECT_EQ(system("clearTunnelDown"), QVariant());
    // Runs whatever the clear left pending before the window's final state is read.
    scheduler.runPending();
    EXPECT_EQ(window->isGone(), c.gone);
    EXPECT_EQ(window->isVisible(), !c.gone);
    EXPECT_FALSE(window->hiddenByClose());
    EXPECT_FALSE(window->trayNotice().shown());
    EXPECT_FALSE(log->holdsIcon);
  }
}

TEST_F(HostWindowTest, BringForwardShowsRestoresAndKeepsMaximised) {
  struct Case {
    const char* name;
    Qt::WindowStates before;
    bool hidden;
    Qt::WindowStates after;
  };
  // Only the minimised state is taken away. A window minimised from maximised has both flags and
  // must come back maximised, not at its normal size.
  const std::vector<Case> cases = {
      {"hidden", Qt::WindowNoState, true, Qt::WindowNoState},
      {"minimised", Qt::WindowMinimized, false, Qt::WindowNoState},
      {"minimised from maximised", Qt::WindowMinimized | Qt::WindowMaximized, false,
       Qt::WindowMaximized},
      {"maximised", Qt::WindowMaximized, false, Qt::WindowMaximized},
  };
  showAppView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One window serves all the cases, so each sets its own starting state over what the last one
    // left.
    window->setWindowState(c.before);
    if (c.hidden) window->hide();
    window->bringForward();
    EXPECT_TRUE(window->isVisible());
    // The active flag depends on which window has the focus, so it is masked out of the
    // comparison.
    EXPECT_EQ(window->windowState() & ~Qt::WindowActive, c.after);
  }
}

TEST_F(HostWindowTest, DestroyingTheWindowRemovesTheIcon) {
  ASSERT_EQ(system("showTunnelDown", notice("T", "B", "A")), QVariant());
  // The host stays alive and still holds the channels. The last check shows that a call through
  // them finds no handler instead of reaching the destroyed window.
  window.reset();
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "remove"}));
  EXPECT_FALSE(log->holdsIcon);
  EXPECT_THROW(system("clearTunnelDown"), core::MissingPluginException);
}

}  // namespace
}  // namespace qox::runner
