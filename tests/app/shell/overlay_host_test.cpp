/*
 * Drives dialogs and sheets through OverlayHost and checks how they open, stack, hold the focus
 * and close. show() takes a builder that gets a handle and makes the view; launch() turns the
 * pending result into a record with done and value. A view closes itself through its handle with a
 * result, while Escape, the scrim or the departure of its page close it with an empty one. The
 * fixture puts a focused button underneath, so that a click or focus leaking through would show.
 */
#include "app/shell/overlay_host.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/routing/router.h"
#include "app/shell/confirmation.h"
#include "app/views/qox_button.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

// An overlay layer over a page with one button of its own.
class OverlayHostTest : public ScreenTest {
 protected:
  void SetUp() override {
    auto* page = new QWidget;
    below = new QoxButton(ButtonKind::outlined, QStringLiteral("Below"), page);
    below->setGeometry(20, 600, 200, 48);
    QObject::connect(below, &QAbstractButton::clicked, [this] { ++belowClicks; });
    mount(page, QSize(390, 720));
    // The focus has to sit here before an overlay opens, because the tests look for it to come
    // back to this button.
    below->setFocus(Qt::OtherFocusReason);
  }

  // A view of two buttons; "Done" closes it with 42.
  OverlayHost::Builder twoButtons() {
    // first and second point at the buttons of the view built last, so a test that opens two
    // overlays saves the earlier pointer. The handle is copied into the click handler and so
    // outlives this call.
    return [this](const OverlayHost::Handle& handle) {
      auto* view = new QWidget;
      view->setFixedSize(300, 200);
      auto* layout = new QVBoxLayout(view);
      first = new QoxButton(ButtonKind::filled, QStringLiteral("Done"));
      second = new QoxButton(ButtonKind::text, QStringLiteral("Other"));
      layout->addWidget(first);
      layout->addWidget(second);
      QObject::connect(first, &QAbstractButton::clicked, [handle] { handle.close(42); });
      return view;
    };
  }
  // The pointer form of any_cast gives null instead of throwing, so an empty result or one of
  // another type reads as -1.
  static int number(const OverlayResult& result) {
    const int* value = std::any_cast<int>(&result);
    return value ? *value : -1;
  }
  // Sends the key to the widget with the focus, so something must hold it.
  void escape() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
  }

  QoxButton* below = nullptr;
  QoxButton* first = nullptr;
  QoxButton* second = nullptr;
  int belowClicks = 0;
};

TEST_F(OverlayHostTest, TheViewClosesWithItsResult) {
  auto shown = launch(overlays().show(twoButtons()));
  ASSERT_EQ(overlays().count(), 1u);
  EXPECT_TRUE(overlays().isVisible());
  // A dialog stands in the middle.
  EXPECT_EQ(overlays().topView()->geometry().center(), QRect(0, 0, 390, 720).center());
  click(first);
  settle();
  ASSERT_TRUE(shown->done);
  EXPECT_EQ(number(shown->value), 42);
  EXPECT_EQ(overlays().count(), 0u);
  EXPECT_FALSE(overlays().isVisible());
  // The focus is back where it was.
  EXPECT_EQ(QApplication::focusWidget(), below);
}

TEST_F(OverlayHostTest, EscapeAndTheScrimCloseWithNoResult) {
  const struct {
    const char* how;
    bool barrierDismissible;
    bool closes;
  } cases[] = {{"escape", true, true}, {"scrim", true, true}, {"scrim", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.how << " dismissible " << c.barrierDismissible);
    OverlayOptions options;
    options.barrierDismissible = c.barrierDismissible;
    auto shown = launch(overlays().show(twoButtons(), options));
    if (std::string(c.how) == "escape") {
      escape();
    } else {
      // The 300 by 200 dialog covers x 45 to 344 and y 260 to 459 of the 390 by 720 host, so (10,
      // 10) is on the scrim.
      click(&host(), QPoint(10, 10));
      settle();
    }
    EXPECT_EQ(shown->done, c.closes);
    if (shown->done) {
      EXPECT_FALSE(shown->value.has_value());
    }
    // Clears the overlay the third case leaves open; after the other two there is nothing left to
    // close.
    overlays().closeTopmost();
    settle();
  }
  // Nothing under the scrim was reached.
  EXPECT_EQ(belowClicks, 0);
}

TEST_F(OverlayHostTest, AnOverlayThatRefusesStaysOpenUntilItsViewCloses) {
  bool allow = false;
  OverlayOptions options;
  // allow stays false, so Escape and the scrim are refused throughout, yet handle.close(42) still
  // works: mayClose does not hold back the view's own close.
  options.mayClose = [&] { return allow; };
  auto shown = launch(overlays().show(twoButtons(), options));
  escape();
  click(&host(), QPoint(10, 10));
  settle();
  EXPECT_FALSE(shown->done);
  click(first);
  settle();
  EXPECT_EQ(number(shown->value), 42);
}

TEST_F(OverlayHostTest, TheScrimTakesEveryTapBelowIt) {
  OverlayOptions options;
  options.barrierDismissible = false;
  auto shown = launch(overlays().show(twoButtons(), options));
  click(below);
  settle();
  EXPECT_EQ(belowClicks, 0);
  EXPECT_FALSE(shown->done);
}

TEST_F(OverlayHostTest, FocusStaysInsideTheTopOverlay) {
  auto shown = launch(overlays().show(twoButtons()));
  EXPECT_EQ(QApplication::focusWidget(), first);
  // Four tabs go round the two buttons twice, past the point where the focus could leave the view.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(QApplication::focusWidget() == first || QApplication::focusWidget() == second);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_NE(QApplication::focusWidget(), below);
  // Focus sent below comes back.
  below->setFocus(Qt::OtherFocusReason);
  settle();
  EXPECT_TRUE(overlays().topView()->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(OverlayHostTest, OverlaysStackAndEscapeClosesTheTopOne) {
  OverlayOptions sheet;
  sheet.kind = OverlayKind::sheet;
  auto lower = launch(overlays().show(twoButtons(), sheet));
  // A sheet stands on the bottom edge.
  EXPECT_EQ(overlays().topView()->geometry().bottom(), 719);
  QoxButton* lowerFirst = first;
  auto upper = launch(overlays().show(twoButtons()));
  EXPECT_EQ(overlays().count(), 2u);
  escape();
  EXPECT_TRUE(upper->done);
  EXPECT_FALSE(lower->done);
  // The lower overlay has the focus again.
  EXPECT_EQ(QApplication::focusWidget(), lowerFirst);
  escape();
  EXPECT_TRUE(lower->done);
}

TEST_F(OverlayHostTest, AnOverlayOfAPageThatLeavesClosesWithNoResult) {
  // A signed-in router, whose pages can come and go.
  RedirectInputs in;
  in.accountMode = true;
  in.signedIn = true;
  in.legalRequired = false;
  Router router(scheduler, [in] { return RouterInputs{in, false}; });
  // This second host gets the router, which is how it learns that a page has left.
  OverlayHost layer(scheduler, &router, &host());
  auto pushed = launch(router.push("/report"));
  const auto page = router.view().get().stack.back().key;
  OverlayOptions options;
  options.page = page;
  auto tied = launch(layer.show(twoButtons(), options));
  // The untied overlay lies on top of the tied one, so the pop must close by page and not simply
  // take the topmost.
  auto free = launch(layer.show(twoButtons()));
  router.pop();
  settle();
  EXPECT_TRUE(tied->done);
  EXPECT_FALSE(tied->value.has_value());
  EXPECT_FALSE(free->done);
}

TEST_F(OverlayHostTest, ConfirmationsAreTrueOnlyFromThePrimaryAction) {
  const struct {
    const char* how;
    bool answer;
  } cases[] = {{"primary", true}, {"secondary", false}, {"escape", false}, {"scrim", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto asked = launch(confirm(overlays(), ref(),
                                {.title = "Sign out?",
                                 .primaryLabel = "Sign out",
                                 .secondaryLabel = QStringLiteral("Cancel")}));
    QWidget* dialog = overlays().topView();
    ASSERT_NE(dialog, nullptr);
    const std::string how = c.how;
    if (how == "primary") click(dialog->findChild<QWidget*>("ios-dialog-primary"));
    if (how == "secondary") click(dialog->findChild<QWidget*>("ios-dialog-secondary"));
    if (how == "escape") escape();
    if (how == "scrim") click(&host(), QPoint(5, 5));
    settle();
    ASSERT_TRUE(asked->done);
    EXPECT_EQ(asked->value, c.answer);
  }
  // An empty result and the integer 1 are both refused, so a value is not converted to bool on the
  // way.
  EXPECT_FALSE(confirmed(OverlayResult{}));
  EXPECT_FALSE(confirmed(OverlayResult{1}));
}

}  // namespace
}  // namespace qox::app::testing
