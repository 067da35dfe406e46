/*
 * Checks how RoutePresenter turns the router's stack into stacked widgets: which pages are
 * visible, where they lie, and when they are deleted. make() wires a Router to the inputs and the
 * entry state and puts a 390 by 720 presenter over it; tests then push, pop or change inputs and
 * read shown(). A page that has left can stay alive for a while, so fake time may have to advance
 * and deferred deletes have to run before it is gone. Results of pushed pages come back through
 * Awaited.
 */
#include "app/shell/route_presenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/container/state.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/shell/route_page.h"
#include "app/shell/scrim.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;

struct Awaited {
  bool done = false;
  PageResult result;
};

// Waits in the background for the pushed page to end. The shared pointer keeps the record alive
// for the coroutine even if the test has let go of it, and done is set last, so a true done means
// that result is filled in.
QCoro::Task<> collect(QCoro::Task<PageResult> task, std::shared_ptr<Awaited> out) {
  out->result = co_await task;
  out->done = true;
}

// Pages are removed with a deferred delete, which needs an event loop to run; these tests run
// none, so the events are sent by hand.
void deleteLeftPages() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A presenter over a real router, on virtual time.
class RoutePresenterTest : public ::testing::Test {
 protected:
  static RedirectInputs signedIn() {
    RedirectInputs in;
    in.accountMode = true;
    in.signedIn = true;
    in.legalRequired = false;
    return in;
  }
  // No account mode, a subscription stored.
  static RedirectInputs subscribed() {
    RedirectInputs in;
    in.accountMode = false;
    in.phase = core::SubscriptionPhase::ready;
    return in;
  }

  void make(RedirectInputs in) {
    inputs.set(in);
    // The callback reads inputs and entry afresh on each call, so the router sees their present
    // values; its second input is true while the entry is growing.
    router = std::make_unique<Router>(scheduler, [this] {
      return RouterInputs{inputs.get(), entry.current().phase == EntryPhase::growing};
    });
    router->refreshOn(inputs);
    presenter = std::make_unique<RoutePresenter>(*router, &entry.state());
    presenter->resize(390, 720);
    presenter->show();
  }

  void TearDown() override {
    // The presenter refers to the router and goes first. Running the scheduler and then the
    // deferred deletes lets queued work finish before the other members go.
    presenter.reset();
    router.reset();
    scheduler.runPending();
    deleteLeftPages();
  }

  // The routes of the pages shown, bottom first.
  std::vector<std::string> shown() const {
    std::vector<std::string> paths;
    for (QWidget* widget : presenter->shownPages()) {
      auto* page = dynamic_cast<RoutePage*>(widget);
      paths.push_back(page ? page->label()->text().toStdString() : "?");
    }
    return paths;
  }
  RoutePage* current() const { return dynamic_cast<RoutePage*>(presenter->currentPage()); }

  std::shared_ptr<Awaited> push(std::string path) {
    auto out = std::make_shared<Awaited>();
    collect(router->push(std::move(path)), out);
    return out;
  }

  qox::testing::FakeScheduler scheduler;
  State<RedirectInputs> inputs{signedIn()};
  EntryNotifier entry;
  std::unique_ptr<Router> router;
  std::unique_ptr<RoutePresenter> presenter;
};

using Paths = std::vector<std::string>;

TEST_F(RoutePresenterTest, ShowsThePageOnTopAndKeepsCoveredPages) {
  make(signedIn());
  RoutePage* home = current();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->objectName(), "page-home");
  EXPECT_EQ(home->label()->text(), "/");
  EXPECT_EQ(shown(), Paths{"/"});

  push("/report");
  // A QPointer turns null when its page is deleted, which lets the end of the test tell a deleted
  // page from a hidden one.
  QPointer<RoutePage> report = current();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->objectName(), "page-report");
  EXPECT_EQ(report->geometry(), presenter->rect());
  // The covered page is hidden, not rebuilt.
  EXPECT_EQ(shown(), Paths{"/report"});
  EXPECT_EQ(presenter->pageWidget(home->key()), home);

  router->pop();
  EXPECT_EQ(current(), home);
  EXPECT_EQ(shown(), Paths{"/"});
  deleteLeftPages();
  EXPECT_TRUE(report.isNull());
}

TEST_F(RoutePresenterTest, RedirectedNavigationShowsWhereTheRouterWent) {
  RedirectInputs signedOut = signedIn();
  signedOut.signedIn = false;
  make(signedOut);
  EXPECT_EQ(shown(), Paths{"/ios/login"});
  push("/report");
  EXPECT_EQ(shown(), Paths{"/ios/login"});
  EXPECT_EQ(current()->objectName(), "page-iosLogin");

  inputs.set(signedIn());
  EXPECT_EQ(shown(), Paths{"/"});
}

TEST_F(RoutePresenterTest, KeyPageStaysUnderTheHomePageWhileTheEntryPlays) {
  make(subscribed());
  router->go("/key");
  QPointer<RoutePage> key = current();
  ASSERT_NE(key, nullptr);

  // Growing has to begin before going to /, because it keeps the key page as a leaving page under
  // home.
  entry.beginGrowing();
  router->go("/");
  // Home is not opaque while the entry animation plays: the leaving key page shows under it.
  EXPECT_EQ(shown(), (Paths{"/key", "/"}));
  EXPECT_EQ(current()->label()->text(), "/");

  entry.beginDropping();
  scheduler.advance(2000ms);
  EXPECT_EQ(shown(), (Paths{"/key", "/"}));
  // At 2000 ms the key page is still there and at 2100 ms it is gone, so its leaving time ends in
  // between.
  scheduler.advance(100ms);
  EXPECT_EQ(shown(), Paths{"/"});
  deleteLeftPages();
  EXPECT_TRUE(key.isNull());
}

TEST_F(RoutePresenterTest, HomeCoversTheLeavingKeyPageOnceTheEntryIsIdle) {
  make(subscribed());
  router->go("/key");
  entry.beginGrowing();
  router->go("/");
  ASSERT_EQ(shown(), (Paths{"/key", "/"}));
  entry.cancel();
  EXPECT_EQ(shown(), Paths{"/"});
  // Still placed until its leaving time is over.
  EXPECT_EQ(router->view().get().leaving.size(), 1u);
}

TEST_F(RoutePresenterTest, SheetSitsAtTheBottomOverThePageUnderIt) {
  make(signedIn());
  presenter->resize(800, 720);
  push("/ios/account");
  EXPECT_EQ(shown(), (Paths{"/", "/ios/account"}));
  const QRect sheet = current()->geometry();
  // A wide window caps the sheet at 632 and centres it: 800 leaves 84 on each side. At 390 the
  // sheet takes the full width.
  EXPECT_EQ(sheet.width(), 632);
  EXPECT_EQ(sheet.bottom(), presenter->rect().bottom());
  EXPECT_EQ(sheet.center().x(), presenter->rect().center().x());

  presenter->resize(390, 720);
  EXPECT_EQ(current()->geometry().width(), 390);
}

TEST_F(RoutePresenterTest, ASheetTakesItsOwnHeightOverAScrimThatClosesIt) {
  make(signedIn());
  const struct { const char* how; } cases[] = {{"scrim"}, {"escape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto sheet = push("/ios/account");
    RoutePage* page = current();
    ASSERT_NE(page, nullptr);
    // As tall as the page asks, not a share of the window.
    EXPECT_EQ(page->height(), page->sizeHint().height());
    EXPECT_LT(page->height(), presenter->height() / 2);
    auto* scrim = presenter->findChild<Scrim*>();
    ASSERT_NE(scrim, nullptr);
    EXPECT_TRUE(scrim->isVisible());
    EXPECT_EQ(scrim->geometry(), presenter->rect());
    // The scrim lies between the page below and the sheet.
    EXPECT_EQ(presenter->childAt(QPoint(10, 10)), scrim);
    if (std::string(c.how) == "scrim") {
      // The click goes through the window, so Qt picks the widget under the point; sent to the
      // scrim directly it would prove nothing about stacking.
      QTest::mouseClick(presenter->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    } else {
      page->setFocus(Qt::OtherFocusReason);
      QTest::keyClick(page, Qt::Key_Escape);
    }
    scheduler.runPending();
    ASSERT_TRUE(sheet->done);
    EXPECT_FALSE(sheet->result.has_value());
    EXPECT_EQ(shown(), Paths{"/"});
    // The scrim is deleted late like the pages; without this the second case could find the old
    // one.
    deleteLeftPages();
    EXPECT_EQ(presenter->findChild<Scrim*>(), nullptr);
  }
}

TEST_F(RoutePresenterTest, PagesCompleteWithAResultThroughTheRouter) {
  make(signedIn());
  auto consent = push("/consent");
  RoutePage* consentPage = current();
  auto report = push("/report");
  RoutePage* reportPage = current();

  // A covered page cannot end itself.
  consentPage->complete(false);
  scheduler.runPending();
  EXPECT_FALSE(consent->done);
  EXPECT_EQ(current(), reportPage);

  reportPage->complete();
  // Report has just ended, so consent is on top again and its answer is accepted, before the
  // scheduler has run.
  consentPage->complete(true);
  scheduler.runPending();
  ASSERT_TRUE(report->done);
  EXPECT_FALSE(report->result.has_value());
  ASSERT_TRUE(consent->done);
  ASSERT_NE(std::any_cast<bool>(&consent->result), nullptr);
  EXPECT_TRUE(std::any_cast<bool>(consent->result));
  EXPECT_EQ(router->location(), "/");

  // A page with nothing under it leaves for "/".
  router->go("/consent");
  // go replaced the stack, so consent is alone on it; completing it leads to / and the stack holds
  // one page again.
  current()->complete(true);
  EXPECT_EQ(router->location(), "/");
  EXPECT_EQ(router->view().get().stack.size(), 1u);
}

}  // namespace
}  // namespace qox::app
