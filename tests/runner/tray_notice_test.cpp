/*
 * Checks how a tray notice drives the shell and how it turns shell events into results. The notice
 * owns a fake shell that writes its operations and texts into a shared log, and the tests read
 * that log or change its switches to make the shell lose the icon or refuse an add. Events travel
 * the other way: they are fired through the log, pass the notice and arrive in the fixture's
 * `results`. The order of operations matters throughout, since an update has to try a modify
 * before it adds again.
 */
#include "runner/tray_notice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/runner/fake_tray_shell.h"

namespace qox::runner {
namespace {

using testing::FakeTrayShell;
using testing::TrayShellLog;
using testing::u16;

struct TrayNoticeTest : ::testing::Test {
  // Shared with the fake shell, so the log can still be read after the notice and its shell are
  // destroyed.
  std::shared_ptr<TrayShellLog> log = std::make_shared<TrayShellLog>();
  std::unique_ptr<TrayNotice> notice =
      std::make_unique<TrayNotice>(std::make_unique<FakeTrayShell>(log));
  std::vector<TrayCallbackResult> results;

  void SetUp() override {
    notice->setResultHandler([this](TrayCallbackResult r) { results.push_back(r); });
  }
};

TEST_F(TrayNoticeTest, TextsAreCutInUtf16UnitsToWhatTheShellHolds) {
  // The lock sign lies outside the basic plane, so UTF-16 stores it as a surrogate pair that must
  // not be split.
  const std::u16string pair = u"\U0001F512";  // two UTF-16 units
  struct Case {
    const char* name;
    std::u16string title;
    std::u16string body;
    std::u16string tooltip;
    std::u16string balloonTitle;
    std::u16string balloonBody;
  };
  // The title feeds two fields with different limits: 127 units for the tooltip, 63 for the
  // balloon title. With 61 letters the pair ends exactly at unit 63 and stays, while with 62 it
  // would need unit 64, so the cut falls back to 62.
  const std::vector<Case> cases = {
      {"short texts stay whole", u"Down", u"Body", u"Down", u"Down", u"Body"},
      {"at the limits", std::u16string(127, u't'), std::u16string(255, u'b'),
       std::u16string(127, u't'), std::u16string(63, u't'), std::u16string(255, u'b')},
      {"over the limits", std::u16string(300, u't'), std::u16string(300, u'b'),
       std::u16string(127, u't'), std::u16string(63, u't'), std::u16string(255, u'b')},
      {"a pair counts two units", std::u16string(61, u't') + pair + u"x", std::u16string(),
       std::u16string(61, u't') + pair + u"x", std::u16string(61, u't') + pair, std::u16string()},
      {"a pair across the cut is left out whole", std::u16string(62, u't') + pair, std::u16string(),
       std::u16string(62, u't') + pair, std::u16string(62, u't'), std::u16string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One notice serves all the cases, so the steps of the previous case are dropped first.
    log->steps.clear();
    ASSERT_TRUE(notice->show(c.title, c.body, u"Turn off"));
    ASSERT_FALSE(log->steps.empty());
    const TrayTexts& sent = log->steps.back().texts;
    EXPECT_EQ(sent.tooltip, c.tooltip);
    EXPECT_EQ(sent.balloonTitle, c.balloonTitle);
    EXPECT_EQ(sent.balloonBody, c.balloonBody);
    EXPECT_EQ(sent.menuLabel, u"Turn off");
  }
}

TEST_F(TrayNoticeTest, ASecondShowUpdatesTheOneIconInPlaceAndFallsBackToAddWhenTheShellLostIt) {
  ASSERT_TRUE(notice->show(u"T", u"B", u"First"));
  // 400 units is well beyond the limits of the other texts, which shows that the label has none of
  // them.
  ASSERT_TRUE(notice->show(u"T2", u"B2", std::u16string(400, u'a')));
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "modify"}));
  // The menu label is taken in full.
  EXPECT_EQ(log->steps.back().texts.menuLabel, std::u16string(400, u'a'));
  EXPECT_EQ(notice->menuLabel(), std::u16string(400, u'a'));

  // The shell restarted and dropped the icon.
  log->holdsIcon = false;
  ASSERT_TRUE(notice->show(u"T3", u"B3", u""));
  // The log keeps failed attempts too: the third entry is the modify the shell refused, the fourth
  // the add that followed it.
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "modify", "modify", "add"}));
  EXPECT_EQ(log->steps.back().texts.menuLabel, u"");
}

TEST_F(TrayNoticeTest, ReassertSendsTheLastTextsAgainAndReportsWhetherTheIconIsThere) {
  EXPECT_FALSE(notice->reassert());  // nothing shown
  EXPECT_TRUE(log->steps.empty());

  ASSERT_TRUE(notice->show(u"Title", u"Body", u"Off"));
  EXPECT_TRUE(notice->reassert());
  EXPECT_EQ(log->steps.back().operation, "modify");
  EXPECT_EQ(log->steps.back().texts.balloonBody, u"Body");

  // Modify fails, add works: shown again.
  log->holdsIcon = false;
  // The add has to carry the remembered texts, because reassert takes no arguments and the shell
  // has forgotten the icon.
  EXPECT_TRUE(notice->reassert());
  EXPECT_EQ(log->steps.back().operation, "add");
  EXPECT_EQ(log->steps.back().texts.balloonTitle, u"Title");

  // Neither works: the notice counts as gone.
  log->holdsIcon = false;
  log->takesAdd = false;
  EXPECT_FALSE(notice->reassert());
  // After the failed add, `shown` must turn false, or callers would go on believing in an icon
  // that is gone.
  EXPECT_FALSE(notice->shown());
}

TEST_F(TrayNoticeTest, EventsMeanSomethingOnlyWhileTheIconIsShown) {
  // The handler is already set, so only the missing icon can keep this event from reaching
  // `results`.
  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);
  EXPECT_TRUE(results.empty());

  ASSERT_TRUE(notice->show(u"T", u"B", u"Off"));
  testing::fireTrayEvent(*log, TrayEvent::Activated);
  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);
  EXPECT_EQ(results, (std::vector<TrayCallbackResult>{TrayCallbackResult::Restore,
                                                      TrayCallbackResult::TurnOff}));

  notice->remove();
  notice->remove();                                     // a second remove does nothing
  testing::fireTrayEvent(*log, TrayEvent::MenuChosen);  // late event after removal
  // Still the two results from before the removal.
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "remove"}));
}

TEST_F(TrayNoticeTest, AFailedAddLeavesNothingShownAndDestructionRemovesAShownIcon) {
  log->takesAdd = false;
  EXPECT_FALSE(notice->show(u"T", u"B", u"Off"));
  EXPECT_FALSE(notice->shown());
  log->takesAdd = true;
  ASSERT_TRUE(notice->show(u"T", u"B", u"Off"));
  // Destroys the notice while its icon is shown, which has to take the icon away without a call to
  // remove.
  notice.reset();
  // The first add is the refused one. It gets no matching remove, as there was no icon to take
  // away.
  EXPECT_EQ(log->operations(), (std::vector<std::string>{"add", "add", "remove"}));
  EXPECT_FALSE(log->holdsIcon);
}

}  // namespace
}  // namespace qox::runner
