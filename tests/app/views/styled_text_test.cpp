/*
 * Checks how StyledLabel lays out its text and how QoxButton builds on it. The label cases measure
 * through heightForWidth and compare the result with a whole number of line heights, then use
 * isElided to see whether text was cut at the label's actual size. The button cases cover growth
 * under wrapped text and the focus ring, which depends on how focus arrived. Labels that are only
 * measured stand alone, while cases about resizing, clicks or pixels mount their widget in the
 * fixture's host.
 */
#include "app/views/styled_label.h"

#include <QTest>

#include <gtest/gtest.h>

#include "app/theme/qox_theme.h"
#include "app/views/qox_button.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using StyledTextTest = ScreenTest;

const QString kLong = QStringLiteral(
    "The connection comes back by itself once the network or the server is available.");

TEST_F(StyledTextTest, WrappedLinesAreTheStylesLineHeightApart) {
  StyledLabel label(kLong, qoxTextStyle(12, {.lineHeight = 18}));
  label.setWordWrap(true);
  const int oneLine = label.heightForWidth(5000);
  // At 5000 px the whole text fits on one line, which measures 21 px here; the later checks count
  // lines in multiples of it.
  EXPECT_EQ(oneLine, 21);
  const int narrow = label.heightForWidth(120);
  // More than 62 and divisible by 21 means at least 63, so the text takes three lines or more.
  EXPECT_GT(narrow, 3 * 21 - 1);
  EXPECT_EQ(narrow % 21, 0);

  label.setMaxLines(2);
  EXPECT_EQ(label.heightForWidth(120), 42);
  // isElided takes no width, unlike heightForWidth, so the label needs a real size before it is
  // asked.
  label.resize(120, 42);
  EXPECT_TRUE(label.isElided());
  // Screen readers still get the whole text.
  EXPECT_EQ(accessible(&label)->text(QAccessible::Name), kLong);
}

TEST_F(StyledTextTest, LineBreaksStartNewLinesAndTwoLeaveAnEmptyOne) {
  StyledLabel label(QStringLiteral("First part.\n\nSecond part."),
                    qoxTextStyle(12, {.lineHeight = 18}));
  label.setWordWrap(true);
  // The empty line between the parts counts in full: 3 * 21 = 63.
  EXPECT_EQ(label.heightForWidth(5000), 3 * 21);
  // With a limit the last line takes the rest, the breaks read as spaces.
  label.setMaxLines(2);
  EXPECT_EQ(label.heightForWidth(5000), 2 * 21);
  label.setMaxLines(1);
  label.resize(5000, 21);
  EXPECT_FALSE(label.isElided());
}

TEST_F(StyledTextTest, ItsLinesFollowEachNewTextStyleAndWrapAtTheSameWidth) {
  // The lines are laid out once and kept: each change must give new ones.
  StyledLabel label(QStringLiteral("Short"), qoxTextStyle(12, {.lineHeight = 18}));
  label.setWordWrap(true);
  // Measuring at 120 before the text changes gives the label lines it could wrongly reuse, since
  // the later calls ask for the same width.
  EXPECT_EQ(label.heightForWidth(120), 21);
  label.setText(kLong);
  EXPECT_GT(label.heightForWidth(120), 3 * 21 - 1);
  const int small = label.heightForWidth(120);
  label.setTextStyle(qoxTextStyle(20, {.lineHeight = 30}));
  EXPECT_GT(label.heightForWidth(120), small);
  EXPECT_EQ(label.heightForWidth(120) % 30, 0);
  label.setWordWrap(false);
  label.resize(120, 30);
  EXPECT_TRUE(label.isElided());
  // No resize happens here, so the new text alone must clear the elided state.
  label.setText(QStringLiteral("Short"));
  EXPECT_FALSE(label.isElided());
  EXPECT_EQ(label.sizeHint().height(), 30);
}

TEST_F(StyledTextTest, OneLineTextEndsInAnEllipsisWhenSqueezed) {
  auto* label = new StyledLabel(kLong, qoxTextStyle(16));
  mount(label, QSize(160, 40));
  EXPECT_TRUE(label->isElided());
  // The same label goes from 160 to 1600 px, so elision has to be worked out again on resize.
  resizeHost(QSize(1600, 40));
  EXPECT_FALSE(label->isElided());
  EXPECT_EQ(label->font().families().front(), "Manrope");
}

TEST_F(StyledTextTest, ButtonLabelsWrapAndTheButtonGrows) {
  QoxButton button(ButtonKind::filled,
                   QStringLiteral("Install the update and restart the app now"));
  EXPECT_EQ(button.heightForWidth(1000), 48);
  EXPECT_GT(button.heightForWidth(140), 48);
  EXPECT_GE(button.sizeHint().height(), 48);
  EXPECT_GE(button.minimumSizeHint().width(), 48);
  EXPECT_EQ(accessible(&button)->role(), QAccessible::Button);
  EXPECT_EQ(accessible(&button)->text(QAccessible::Name), button.text());
}

TEST_F(StyledTextTest, OnlyKeyboardFocusShowsTheRing) {
  auto* page = new QWidget;
  auto* first = new QoxButton(ButtonKind::filled, QStringLiteral("First"), page);
  auto* second = new QoxButton(ButtonKind::outlined, QStringLiteral("Second"), page);
  first->setGeometry(10, 10, 200, 48);
  second->setGeometry(10, 70, 200, 48);
  mount(page, QSize(360, 140));
  // Focus gained by mouse leaves the ring hidden; the Tab below moves focus by keyboard and shows
  // it.
  click(first);
  EXPECT_TRUE(first->hasFocus());
  EXPECT_FALSE(first->focusRingShown());
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_TRUE(second->focusRingShown());
  // The sample is the middle of the top edge, one pixel down, mapped from the button's coordinates
  // to the host's.
  EXPECT_EQ(pixel(second->mapTo(&host(), QPoint(second->width() / 2, 1))), qoxTheme().focus);
  click(first);
  EXPECT_FALSE(first->focusRingShown());
  EXPECT_FALSE(second->focusRingShown());
}

}  // namespace
}  // namespace qox::app::testing
