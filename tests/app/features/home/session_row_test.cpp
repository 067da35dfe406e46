/*
 * Checks how an elapsed time is written and how the session row shows it. While running, the row
 * takes its value from the session clock at each tick; while paused, it holds the value it was
 * given. The clock starts when connect() publishes a connected status, so tests that compare ticks
 * with it must connect first. Time moves only through advance(), which lets a test stop a
 * millisecond short of a tick.
 */
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/features/home/session_row.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/measured_views.h"
#include "app/views/styled_label.h"
#include "core/engine/session_clock.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

// Fractions are cut, not rounded: 59900 ms gives 59 seconds. Hours run on past 24 and may take
// three digits, and a negative time reads as zero.
TEST(FormatElapsedTest, WholeHoursMinutesAndSeconds) {
  const struct {
    core::Duration elapsed;
    const char* text;
  } cases[] = {
      {0s, "00:00:00"},
      {59900ms, "00:00:59"},
      {1h + 2min + 3s, "01:02:03"},
      {23h + 59min + 59s, "23:59:59"},
      {24h, "24:00:00"},
      {100h, "100:00:00"},
      {-5s, "00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatElapsed(c.elapsed), QString::fromLatin1(c.text)) << c.elapsed.count();
  }
}

class SessionRowTest : public ScreenTest {
 protected:
  // A connected tunnel whose session clock runs from now.
  void connect() {
    // Asks for the session clock before the status is published, so that it is there to take the
    // start.
    sessionClockProvider(ref());
    // The start comes from the test's scheduler, so the session is at 0 here and grows by what
    // advance() adds.
    engine->publish(core::TunnelStatus::connectedSince(scheduler.now()));
    settle();
  }
  SessionRow* row(std::optional<core::Duration> elapsed, bool paused, QSize size = {390, 80}) {
    auto* view = new SessionRow(ref(), elapsed, paused);
    mount(view, size);
    return view;
  }
  // The name a screen reader gets, which also tells of the pause, unlike the digits in the clock's
  // text.
  static QString clockName(SessionRow* view) {
    return accessible(view->clock())->text(QAccessible::Name);
  }
};

TEST_F(SessionRowTest, RunningItTicksFromTheSessionClock) {
  connect();
  advance(5s);
  // The given value matches the session clock, which stands at 5 s after the advance above.
  auto* view = row(5s, false);
  EXPECT_EQ(view->objectName(), "session-row");
  EXPECT_EQ(globalRectOf(QStringLiteral("session-row")),
            QRectF(view->mapTo(view->window(), QPoint(0, 0)), QSizeF(view->size())));
  EXPECT_EQ(view->caption()->text(), "TIME QOX");
  EXPECT_EQ(view->clock()->text(), "00:00:05");
  EXPECT_TRUE(view->ticking());
  EXPECT_EQ(clockName(view), "Connection time");

  // One tick a second, when the session clock's second changes.
  advance(999ms);
  // The session is at 5.999 s, so the shown second has not changed yet. One more millisecond
  // brings the tick.
  EXPECT_EQ(view->displayed(), 5s);
  advance(1ms);
  EXPECT_EQ(view->displayed(), 6s);
  EXPECT_EQ(view->clock()->text(), "00:00:06");
  advance(2s);
  EXPECT_EQ(view->clock()->text(), "00:00:08");

  // The home screen rebuilds with what it gave before: the ticks' value stays.
  view->setValues(5s, false);
  // The clock has reached 5 + 1 + 2 = 8 s. Going back to the repeated 5 s would make the time jump
  // on every rebuild.
  EXPECT_EQ(view->clock()->text(), "00:00:08");
  EXPECT_TRUE(view->ticking());
  screenshot(QStringLiteral("session-row-running"));

  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(view->caption()->text(), QString::fromUtf8("ВРЕМЯ QOX"));
  EXPECT_EQ(clockName(view), QString::fromUtf8("Время подключения"));
}

TEST_F(SessionRowTest, PausedItStandsStillUntilResumedWithANewValue) {
  connect();
  // The session clock is at 0 here, so 42 s can only be the given value.
  auto* view = row(42s, true);
  EXPECT_EQ(view->caption()->text(), "Paused");
  EXPECT_EQ(view->clock()->text(), "00:00:42");
  EXPECT_FALSE(view->ticking());
  EXPECT_EQ(clockName(view), "Connection time. Paused");
  advance(5s);
  EXPECT_EQ(view->clock()->text(), "00:00:42");
  screenshot(QStringLiteral("session-row-paused"));

  view->setValues(50s, false);
  EXPECT_EQ(view->caption()->text(), "TIME QOX");
  // On resuming, the new value shows at once and stands until the first tick replaces it.
  EXPECT_EQ(view->displayed(), 50s);
  EXPECT_TRUE(view->ticking());
  EXPECT_EQ(clockName(view), "Connection time");
  advance(1s);
  EXPECT_EQ(view->displayed(), sessionClockProvider(ref()).elapsed());
  // The clock ran on through the pause: 5 s before resuming and 1 s after make 6.
  EXPECT_EQ(view->clock()->text(), "00:00:06") << "the session clock's, not the given value";

  // Paused again: the given value, and the timer goes.
  view->setValues(7s, true);
  // The session clock stands at 6 s, so the 7 proves that a paused row shows what it was given.
  EXPECT_EQ(view->clock()->text(), "00:00:07");
  EXPECT_FALSE(view->ticking());
}

// No elapsed time leaves the digits blank instead of showing zeros, but the caption and the
// accessible name still follow the pause and the language.
TEST_F(SessionRowTest, WithoutElapsedTheClockIsEmptyAndNothingTicks) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    setLanguage(QString::fromLatin1(language));
    auto* view = row(std::nullopt, false);
    const bool russian = QString::fromLatin1(language) == "ru";
    EXPECT_EQ(view->caption()->text(), QString::fromUtf8(russian ? "ВРЕМЯ QOX" : "TIME QOX"));
    EXPECT_TRUE(view->clock()->text().isEmpty());
    EXPECT_FALSE(view->ticking());
    view->setValues(std::nullopt, true);
    EXPECT_EQ(view->caption()->text(), QString::fromUtf8(russian ? "На паузе" : "Paused"));
    EXPECT_EQ(clockName(view), QString::fromUtf8(russian ? "Время подключения. На паузе"
                                                         : "Connection time. Paused"));
    EXPECT_FALSE(view->ticking());
    delete view;
  }
}

TEST_F(SessionRowTest, TheTickerRunsOnlyWhileShownAndEndsWithTheRow) {
  connect();
  auto* view = new SessionRow(ref(), 1s, false);
  // Being unpaused with a value is not enough: the ticker also waits for the row to be shown.
  EXPECT_FALSE(view->ticking());  // not shown yet
  mount(view);
  EXPECT_TRUE(view->ticking());
  view->hide();
  EXPECT_FALSE(view->ticking());
  view->show();
  EXPECT_TRUE(view->ticking());
  delete view;
  advance(1s);  // a tick after the row is gone would touch freed memory
}

TEST_F(SessionRowTest, TheClockKeepsItsWidthAndWrapsUnderTheCaptionWhenNarrow) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    setLanguage(QString::fromLatin1(language));
    // Paused, so that no tick changes the digits while the layout is measured.
    auto* view = row(1h + 11min + 11s, true, QSize(390, 80));
    const int width = view->clock()->width();
    EXPECT_GE(width, SessionClockText::kMinWidth);
    view->setValues(0s, true);
    // 01:11:11 and 00:00:00 must be equally wide, or the clock would shift as its digits change.
    EXPECT_EQ(view->clock()->sizeHint().width(), width);  // tabular figures
    EXPECT_FALSE(view->clockWrapped());
    // QRect::right() is x + width - 1, so the last pixel column of the row is width() - 1.
    EXPECT_EQ(view->clock()->geometry().right(), view->width() - 1);
    screenshot(QStringLiteral("session-row-wide"));

    resizeHost(QSize(200, 120));
    settle();
    EXPECT_TRUE(view->clockWrapped());
    EXPECT_GT(view->clock()->y(), view->caption()->geometry().bottom());
    // Wrapped, the row is exactly the caption, the gap and the clock on top of each other.
    EXPECT_EQ(view->heightForWidth(200),
              view->caption()->height() + SessionRow::kLineGap + view->clock()->height());
    screenshot(QStringLiteral("session-row-narrow"));
    delete view;
    // Back to the wide host, so the next language starts unwrapped.
    resizeHost(QSize(390, 80));
  }
}

TEST_F(SessionRowTest, MoreHoursWidenTheClockAndTheRowFollows) {
  auto* view = row(99h + 59min + 59s, true);
  const int before = view->clock()->width();
  view->setValues(1000h, true);
  // The text changes at once, but the wider clock needs a new layout pass before its geometry is
  // read.
  settle();
  EXPECT_EQ(view->clock()->text(), "1000:00:00");
  EXPECT_GT(view->clock()->width(), before);
  // The clock grows to the left, from eight characters to ten, and stays flush with the right
  // edge.
  EXPECT_EQ(view->clock()->geometry().right(), view->width() - 1);
}

}  // namespace
}  // namespace qox::app::testing
