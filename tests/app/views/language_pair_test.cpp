/*
 * Checks LanguagePair, a row that shows the current language and opens a chip offering the other
 * one, by mouse, keyboard, accessibility and animation. make() builds the pair and an unrelated
 * button on one page and has to run before the pointers or the node helpers are used. Picking the
 * chip stores the choice and changes the language on screen, while closing the pair in another way
 * leaves the stored value empty. The tests compare these two, storedLanguage() and language(), to
 * tell a real choice from a mere close.
 */
#include "app/views/language_pair.h"
#include "app/prefs/prefs_entries.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include "app/prefs/user_prefs_notifier.h"
#include "app/views/qox_button.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

// A language pair in the top-left corner of a page, beside a button far to its right.
class LanguagePairTest : public ScreenTest {
 protected:
  // Both widgets are children of the page and are placed by hand, with no layout. The button
  // starts at x 200, y 300, clear of the open chip, so a click on it is an outside tap.
  void make() {
    auto* page = new QWidget;
    pair = new LanguagePair(ref(), page);
    pair->move(16, 16);
    other = new QoxButton(ButtonKind::outlined, QStringLiteral("Elsewhere"), page);
    other->setGeometry(200, 300, 150, 48);
    QObject::connect(other, &QAbstractButton::clicked, [this] { ++otherClicks; });
    mount(page);
  }
  QAccessibleInterface* rowNode() { return accessible(pair->row()); }
  QAccessibleInterface* chipNode() { return accessible(pair->chip()); }
  // Empty until a choice has been saved, even though the screens already have a language.
  std::optional<QString> storedLanguage() { return userPrefsProvider(ref()).prefs().language(); }

  LanguagePair* pair = nullptr;
  QoxButton* other = nullptr;
  int otherClicks = 0;
};

// The chip names the other language in that language itself: "Русский" on English screens and
// "English" on Russian ones. One pair serves both cases, so it must also follow a language change
// after it was built.
TEST_F(LanguagePairTest, ReadsTheLanguageTheScreensAreBuiltIn) {
  const struct {
    const char* language;
    const char* code;
    const char* label;
    const char* chip;
    const char* chipLabel;
  } cases[] = {{"en", "EN", "Language: English", "RU", "Русский"},
               {"ru", "RU", "Язык: Русский", "EN", "English"}};
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    setLanguage(QString::fromUtf8(c.language));
    EXPECT_EQ(pair->row()->codeText(), QString::fromUtf8(c.code));
    EXPECT_EQ(pair->row()->height(), 44);
    EXPECT_EQ(rowNode()->role(), QAccessible::Button);
    EXPECT_EQ(rowNode()->text(QAccessible::Name), QString::fromUtf8(c.label));
    EXPECT_EQ(rowNode()->childCount(), 0);
    EXPECT_TRUE(rowNode()->state().expandable);
    EXPECT_FALSE(rowNode()->state().expanded);
    EXPECT_FALSE(pair->chip()->isVisible());
    screenshot(QStringLiteral("language-pair-closed"));

    click(pair->row());
    EXPECT_TRUE(pair->isOpen());
    EXPECT_TRUE(rowNode()->state().expanded);
    ASSERT_TRUE(pair->chip()->isVisible());
    EXPECT_EQ(pair->chip()->size(), QSize(52, 36));
    EXPECT_EQ(pair->chip()->code().toUpper(), QString::fromUtf8(c.chip));
    EXPECT_EQ(chipNode()->text(QAccessible::Name), QString::fromUtf8(c.chipLabel));
    // Just right of the row.
    EXPECT_GT(pair->chip()->x(), pair->row()->geometry().right());
    screenshot(QStringLiteral("language-pair-open"));

    // The second click closes the pair, which the next case relies on when it starts by checking
    // the closed state.
    click(pair->row());
    EXPECT_FALSE(pair->isOpen());
    EXPECT_FALSE(pair->chip()->isVisible());
  }
}

TEST_F(LanguagePairTest, ACodeWithoutANameStandsForItself) {
  EXPECT_EQ(LanguagePair::languageName("en"), "English");
  EXPECT_EQ(LanguagePair::languageName("ru"), QString::fromUtf8("Русский"));
  EXPECT_EQ(LanguagePair::languageName("de"), "de");
  make();
  // Sets the window's locale directly, to a language the pair has no name for. The label then uses
  // the English wording with the bare code, and the chip offers Russian.
  host().setLocale(QLocale(QStringLiteral("de")));
  settle();
  EXPECT_EQ(pair->row()->codeText(), "DE");
  EXPECT_EQ(rowNode()->text(QAccessible::Name), "Language: de");
  EXPECT_EQ(pair->otherCode(), "ru");
}

TEST_F(LanguagePairTest, PickingTheChipSwitchesTheLanguageAndCloses) {
  make();
  click(pair->row());
  click(pair->chip());
  EXPECT_FALSE(pair->isOpen());
  EXPECT_EQ(storedLanguage(), QStringLiteral("ru"));
  EXPECT_EQ(language(), "ru");
  EXPECT_EQ(pair->row()->codeText(), "RU");
  // The choice must reach the saved text too. With nothing saved, value_or("") gives a string
  // without the match and the check fails.
  EXPECT_EQ(prefsStore->text.value_or("").contains("\"language\":\"ru\""), true);

  // The way back shows that the chip took on the other code after the switch.
  click(pair->row());
  EXPECT_EQ(pair->chip()->code(), "en");
  click(pair->chip());
  EXPECT_EQ(language(), "en");
}

TEST_F(LanguagePairTest, AnOutsideTapClosesWithoutAChangeAndStillArrives) {
  make();
  click(pair->row());
  ASSERT_TRUE(pair->isOpen());
  click(other);
  EXPECT_FALSE(pair->isOpen());
  // One click both closes the pair and reaches the button, so the outside tap is not swallowed.
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(storedLanguage(), std::nullopt);
  EXPECT_EQ(language(), "en");
  // Closed, taps elsewhere change nothing.
  click(other);
  EXPECT_FALSE(pair->isOpen());
  EXPECT_EQ(otherClicks, 2);
}

TEST_F(LanguagePairTest, TheChipSlidesAndFadesInAndOutIn180Milliseconds) {
  setMotion(true);
  make();
  // The chip rests 6 px right of the row and 4 px down, which centres its 36 px in the row's 44:
  // (44 - 36) / 2 = 4.
  const QPoint rest(pair->row()->width() + 6, 4);
  click(pair->row());
  ASSERT_TRUE(pair->chip()->isVisible());
  EXPECT_EQ(pair->chip()->pos(), rest - QPoint(18, 0));  // 35 % of 52 px to the left
  EXPECT_DOUBLE_EQ(pair->chip()->opacity(), 0);

  // 80 of 180 ms is about 0.44, and the wide bounds leave room for coarse animation steps.
  advance(80ms);
  const double t = pair->chipProgress();
  EXPECT_GT(t, 0.3);
  EXPECT_LT(t, 0.6);
  // Entering along the ease-out curve: ahead of linear time.
  EXPECT_NEAR(pair->chip()->opacity(), easeOutCubic().valueForProgress(t), 1e-9);
  EXPECT_GT(pair->chip()->opacity(), t);
  EXPECT_LT(pair->chip()->x(), rest.x());
  screenshot(QStringLiteral("language-pair-entering"));

  // 80 + 112 = 192 ms, just past the 180 ms run, so the chip must be exactly at rest.
  advance(112ms);
  EXPECT_EQ(pair->chip()->pos(), rest);
  EXPECT_DOUBLE_EQ(pair->chip()->opacity(), 1);

  // An outside tap: the chip leaves along the ease-in curve, then goes.
  click(other);
  advance(80ms);
  ASSERT_TRUE(pair->chip()->isVisible());
  // Progress now falls from 1 towards 0, and the ease-in curve is applied to that falling value.
  const double back = pair->chipProgress();
  EXPECT_NEAR(pair->chip()->opacity(), easeInCubic().valueForProgress(back), 1e-9);
  EXPECT_LT(pair->chip()->x(), rest.x());
  advance(112ms);
  EXPECT_FALSE(pair->chip()->isVisible());
  EXPECT_EQ(storedLanguage(), std::nullopt);
}

TEST_F(LanguagePairTest, KeysOpenPickAndClose) {
  make();
  pair->row()->setFocus();
  QTest::keyClick(pair->row(), Qt::Key_Space);
  EXPECT_TRUE(pair->isOpen());
  QTest::keyClick(pair->row(), Qt::Key_Escape);
  EXPECT_FALSE(pair->isOpen());
  QTest::keyClick(pair->row(), Qt::Key_Return);
  QTest::keyClick(pair->chip(), Qt::Key_Space);
  EXPECT_EQ(language(), "ru");
  // The screen reader's press works as a tap.
  rowNode()->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The pick before this closed the pair, so it can only be open because of the press.
  EXPECT_TRUE(pair->isOpen());
}

}  // namespace
}  // namespace qox::app::testing
