/*
 * Checks the bottom sheet views together: single action rows, the floating sheet with its margins,
 * the titled frame with a scrolling body, and selectable rows. The fixture's openSheet() shows a
 * finished view in the overlay layer and returns the pending result, whose done flag tells whether
 * the sheet has closed. Tests click on the panel, the margins or the close control, settle, and
 * then read that flag or the geometry. Those that open several sheets close one before opening the
 * next.
 */
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_scale.h"
#include "app/views/ios_floating_sheet.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/localizations_of.h"
#include "app/views/sheet_frame.h"
#include "app/views/sheet_row.h"
#include "app/views/styled_label.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

class SheetViewsTest : public ScreenTest {
 protected:
  // Shows the view as a sheet of the overlay layer over an empty page.
  std::shared_ptr<Awaited<OverlayResult>> openSheet(QWidget* view, QSize window = QSize(632, 800)) {
    // The page is mounted once per test; later sheets reuse it at the new window size.
    if (!_page) _page = mount(new QWidget, window);
    resizeHost(window);
    OverlayOptions options;
    options.kind = OverlayKind::sheet;
    // The builder returns a view that already exists, so a view can be passed here for one showing
    // only.
    auto shown =
        launch(overlays().show([view](const OverlayHost::Handle&) { return view; }, options));
    settle();
    return shown;
  }
  // The rows have no parent yet, so the caller must hand them to a frame. Their empty lambda still
  // counts as an action, which keeps them enabled.
  static std::vector<QWidget*> rows(int count) {
    std::vector<QWidget*> made;
    for (int i = 0; i < count; ++i) {
      made.push_back(new IosSheetAction(QStringLiteral("Row %1").arg(i), [] {}));
    }
    return made;
  }
  // Every accessible node under the interface, depth first.
  static void collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
    // The starting node itself is not added, and a child() that gives null is skipped.
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (!child) continue;
      out.push_back(child);
      collect(child, out);
    }
  }

  QWidget* _page = nullptr;
};

TEST_F(SheetViewsTest, ARowTakesTapsDownTo44PxButNotBesideIt) {
  auto* page = new QWidget;
  int taps = 0;
  auto* row = new IosSheetAction(
      QStringLiteral("Report a problem"), [&] { ++taps; }, QoxIcon::alertCircle, false, QColor(),
      true, page);
  // Pushes the button below the 44 px minimum, so that the row's tap area and the button's own box
  // differ.
  row->button()->setFixedHeight(40);
  row->setGeometry(0, 0, 300, row->heightForWidth(300));
  mount(page, QSize(360, 200));
  ASSERT_EQ(row->button()->height(), 40);
  EXPECT_EQ(row->height(), 44);
  // The row covers x 0 to 299 and y 0 to 43. So y 43 is its last line and still counts, y 45 lies
  // below it, and x 310 is beside it at both heights.
  const struct {
    QPoint at;
    bool taps;
  } cases[] = {{{150, 20}, true},
               {{150, 43}, true},
               {{150, 45}, false},
               {{310, 20}, false},
               {{310, 43}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
    const int before = taps;
    click(page, c.at);
    EXPECT_EQ(taps - before, int(c.taps));
  }
  QAccessibleInterface* node = accessible(row->button());
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), "Report a problem");
  // A screen reader gets one node for the button, with no separate stops for its icon or label.
  EXPECT_EQ(node->childCount(), 0);
}

TEST_F(SheetViewsTest, ARowWithoutAnActionIsGreyedAndIgnoresTaps) {
  auto* page = new QWidget;
  auto* row = new IosSheetAction(QStringLiteral("Telegram support"), nullptr, QoxIcon::chatBubbles,
                                 true, QColor(), true, page);
  row->setGeometry(0, 0, 300, 44);
  mount(page, QSize(360, 100));
  // A null action is what disables the row; no separate flag is passed.
  EXPECT_FALSE(row->button()->isEnabled());
  EXPECT_EQ(row->button()->labelColor(), qoxTheme().colorScheme.onSurfaceDisabled());
  click(page, QPoint(100, 22));
  EXPECT_TRUE(accessible(row->button())->state().disabled);
  // An enabled row takes its colour.
  IosSheetAction red(
      QStringLiteral("Delete account"), [] {}, QoxIcon::trash, false, QColor(0xE0, 0x60, 0x60));
  EXPECT_EQ(red.button()->labelColor(), QColor(0xE0, 0x60, 0x60));
}

TEST_F(SheetViewsTest, AMarginTapClosesTheSheetButTheEmptyPanelDoesNot) {
  auto* panel = new QWidget;
  panel->setFixedHeight(200);
  auto* sheet = new IosFloatingSheet(panel);
  auto shown = openSheet(sheet, QSize(632, 720));
  EXPECT_LE(sheet->width(), 632);
  // QRect::bottom() is the last line inside the rectangle, so a sheet that touches the window's
  // lower edge ends at height - 1.
  EXPECT_EQ(sheet->geometry().bottom(), host().height() - 1);
  // An empty spot of the panel.
  click(panel, QPoint(100, 100));
  // Settling first gives a close started by the click the time to finish; without it the check
  // below could pass too early.
  settle();
  EXPECT_FALSE(shown->done);
  // The margin beside the panel.
  click(sheet, QPoint(3, sheet->height() / 2));
  settle();
  // The result is read only once the sheet is done. A margin tap gives it no value, which marks a
  // dismissal and not a choice.
  ASSERT_TRUE(shown->done);
  EXPECT_FALSE(shown->value.has_value());
}

TEST_F(SheetViewsTest, ScreenReadersFindTheSheetAsOnePaneNamedAsItsPanelWithNoBareNodes) {
  auto* frame = new SheetFrame(QStringLiteral("Menu"), rows(2), false);
  auto shown = openSheet(frame);
  QAccessibleInterface* floating = accessible(frame->floating());
  EXPECT_EQ(floating->role(), QAccessible::Pane);
  EXPECT_EQ(floating->text(QAccessible::Name), "Menu");
  // The panel is the pane's only child: nothing unnamed stands between them.
  ASSERT_EQ(floating->childCount(), 1);
  EXPECT_EQ(floating->child(0)->object(), frame->panel());
  // The tree has to agree upwards as well: going from the panel to its parent must lead to the
  // same pane, with no layer in between.
  EXPECT_EQ(accessible(frame->panel())->parent()->object(), frame->floating());

  // Taps still tell the panel from the margins.
  click(frame->panel(), QPoint(frame->panel()->width() / 2, frame->panel()->height() - 4));
  settle();
  EXPECT_FALSE(shown->done);
  // 3 px in from the lower left corner lies in the margin, while the earlier click, 4 px above the
  // panel's lower edge, still belonged to the panel.
  click(frame->floating(), QPoint(3, frame->floating()->height() - 3));
  settle();
  EXPECT_TRUE(shown->done);
}

TEST_F(SheetViewsTest, TheFrameCapsItselfAt90PercentAndTheBodyScrolls) {
  auto* frame = new SheetFrame(QStringLiteral("Locations"), rows(40), false);
  openSheet(frame, QSize(632, 800));
  // 90 % of the 800 px window is 720. Forty rows need more than that, so the frame must also come
  // close to the cap, and the lower bound of 700 catches one that stays too small.
  EXPECT_LE(frame->height(), 720);
  EXPECT_GE(frame->height(), 700);
  auto* body = frame->panel()->bodyArea();
  // A scroll bar maximum above 0 means that the content is taller than the visible area.
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
  overlays().closeTopmost();
  settle();

  // The last argument limits the body to 261 px, so the frame ends up below the 720 px cap
  // although the rows are the same.
  auto* limited = new SheetFrame(QStringLiteral("Menu"), rows(40), true, QString(), 261);
  openSheet(limited, QSize(632, 800));
  EXPECT_EQ(limited->panel()->bodyArea()->height(), 261);
  EXPECT_LT(limited->height(), 720);
  overlays().closeTopmost();
  settle();

  // A short body: the frame is as tall as it asks for, and no taller.
  auto* small = new SheetFrame(QStringLiteral("Help"), rows(2), true);
  openSheet(small, QSize(632, 800));
  EXPECT_LT(small->height(), 250);
  // A maximum of 0 means that both rows fit and nothing scrolls.
  EXPECT_EQ(small->panel()->bodyArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(SheetViewsTest, DesktopFormHasTheCloseGlyphBesideTheTitle) {
  for (const bool compact : {true, false}) {
    SCOPED_TRACE(compact);
    auto* frame = new SheetFrame(QStringLiteral("Menu"), rows(3), compact,
                                 compact ? QStringLiteral("ios-help-sheet") : QString());
    auto shown = openSheet(frame);
    SheetPanel* panel = frame->panel();
    SheetCloseControl* close = panel->closeControl();
    EXPECT_EQ(close->size(), QSize(44, 44));
    // The control starts after the title ends, and its right edge lies at most 16 px from the
    // panel's.
    EXPECT_GT(close->x(), panel->titleLabel()->geometry().right());
    EXPECT_GE(close->geometry().right(), panel->width() - 16);
    // The panel's colour: a shade lighter when compact, the page's otherwise.
    const QColor fill = pixel(panel->mapTo(&host(), QPoint(panel->width() / 2, 6)));
    // The colour is read from the painted window, at the middle of the panel and 6 px below its
    // top.
    EXPECT_EQ(fill,
              compact ? qoxTheme().colorScheme.raisedPanel() : qoxTheme().colorScheme.surface);
    if (compact) {
      EXPECT_EQ(panel->objectName(), "ios-help-sheet");
    }
    screenshot(compact ? QStringLiteral("sheet-frame-compact") : QStringLiteral("sheet-frame"));
    // The control closes the sheet itself, so this loop needs no closeTopmost() before the next
    // round.
    click(close);
    settle();
    EXPECT_TRUE(shown->done);
  }
}

TEST_F(SheetViewsTest, AScreenReaderFindsTheNamedSheetAndOneCloseButton) {
  for (const char* lang : {"en", "ru"}) {
    SCOPED_TRACE(lang);
    setLanguage(QString::fromLatin1(lang));
    // lang is a plain char pointer; wrapping it in std::string compares the characters and not the
    // addresses.
    const QString closeName = QString::fromUtf8(std::string(lang) == "ru" ? "Закрыть" : "Close");
    for (const SheetPlatform platform : {SheetPlatform::desktop, SheetPlatform::phone}) {
      auto* frame =
          new SheetFrame(QStringLiteral("Menu"), rows(2), true, QString(), std::nullopt, platform);
      openSheet(frame);
      QAccessibleInterface* panel = accessible(frame->panel());
      EXPECT_EQ(panel->role(), QAccessible::Dialog);
      EXPECT_EQ(panel->text(QAccessible::Name), "Menu");
      std::vector<QAccessibleInterface*> nodes;
      // Flattens the tree so that the close button is counted wherever it sits. Exactly one node
      // may carry its name, and the drawn × must not turn up as a node of its own.
      collect(panel, nodes);
      int closeButtons = 0;
      for (QAccessibleInterface* node : nodes) {
        EXPECT_NE(node->text(QAccessible::Name), QString::fromUtf8("×"));
        if (node->text(QAccessible::Name) == closeName) {
          ++closeButtons;
          EXPECT_EQ(node->role(), QAccessible::Button);
          EXPECT_EQ(node->childCount(), 0);
        }
      }
      EXPECT_EQ(closeButtons, 1);
      if (platform == SheetPlatform::phone) {
        SheetCloseControl* strip = frame->panel()->closeControl();
        // On the phone the control is a wide strip at the top of the panel, centred to within 1 px
        // because halves are rounded to whole pixels.
        EXPECT_EQ(strip->size(), QSize(88, 44));
        EXPECT_EQ(strip->y(), 0);
        EXPECT_NEAR(strip->geometry().center().x(), frame->panel()->width() / 2, 1);
        screenshot(QStringLiteral("sheet-frame-phone"));
      }
      overlays().closeTopmost();
      settle();
    }
  }
}

TEST_F(SheetViewsTest, RowsCutLongTitlesAndMoveTheMarkWhenNarrow) {
  for (const int width : {632, 360}) {
    SCOPED_TRACE(width);
    std::vector<QWidget*> body;
    auto* selected = new SheetRow({.title = QStringLiteral("Best server"),
                                   .subtitle = QStringLiteral("Chosen for you"),
                                   .selected = true,
                                   .selectedLabel = QStringLiteral("Selected"),
                                   .onTap = [] {}});
    auto* longRow =
        new SheetRow({.title = QStringLiteral("Amsterdam, Netherlands, the second location with a "
                                              "name far too long for one line of any sheet"),
                      .subtitle = QStringLiteral("Netherlands"),
                      .onTap = [] {}});
    body.push_back(selected);
    body.push_back(longRow);
    auto* frame = new SheetFrame(QStringLiteral("Location"), body, false);
    openSheet(frame, QSize(width, 720));
    // The 360 px window is narrow and the 632 px one is not. When narrow, the mark goes below the
    // subtitle; otherwise it stands to the right of the title.
    const bool narrow = width <= 360;
    EXPECT_EQ(selected->narrow(), narrow);
    StyledLabel* mark = selected->selectedMark();
    ASSERT_TRUE(mark->isVisible());
    if (narrow) {
      EXPECT_GT(mark->y(), selected->subtitleLabel()->y());
    } else {
      EXPECT_GT(mark->x(), selected->titleLabel()->geometry().right());
    }
    EXPECT_EQ(selected->titleLabel()->textStyle().color, qoxTheme().colorScheme.secondary);
    EXPECT_EQ(longRow->titleLabel()->textStyle().color, qoxTheme().colorScheme.onSurface);
    EXPECT_TRUE(longRow->titleLabel()->isElided());
    // Without selected set, the mark stays hidden and the title keeps the plain colour.
    EXPECT_FALSE(longRow->selectedMark()->isVisible());
    EXPECT_GE(selected->button()->height(), 48);
    QAccessibleInterface* node = accessible(selected->button());
    // Selection is exposed as a checked state, so a screen reader learns of it without the colour
    // or the mark.
    EXPECT_TRUE(node->state().checkable);
    EXPECT_TRUE(node->state().checked);
    EXPECT_FALSE(accessible(longRow->button())->state().checked);
    screenshot(QStringLiteral("sheet-rows"));
    overlays().closeTopmost();
    settle();
  }
  // A large text size is narrow too.
  TextScale::Override larger(1.4);
  // At 600 px the row is far wider than the narrow window above, so the text scale of 1.4 is what
  // makes it narrow.
  SheetRow row({.title = QStringLiteral("Paris"), .selected = true, .selectedLabel = "Selected"});
  row.resize(600, 60);
  row.show();
  EXPECT_TRUE(row.narrow());
}

TEST_F(SheetViewsTest, Screenshots) {
  for (const char* lang : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(lang));
    for (const int width : {360, 632}) {
      // Fetched after setLanguage(), because the labels are picked here and passed on as finished
      // strings.
      const AppLocalizations& l = localizationsOf(host());
      std::vector<QWidget*> body;
      body.push_back(new IosSheetAction(
          l.pick("Telegram support", "Поддержка в Telegram"), [] {}, QoxIcon::chatBubbles, true));
      body.push_back(new IosSheetAction(
          l.pick("Report a problem", "Сообщить о проблеме"), [] {}, QoxIcon::alertCircle));
      body.push_back(new IosSheetAction(
          l.pick("Licenses", "Лицензии"), [] {}, QoxIcon::documentText));
      // The null action puts a greyed row into the picture beside the enabled ones.
      body.push_back(new IosSheetAction(l.pick("Sign out", "Выйти"), nullptr, QoxIcon::logOut));
      openSheet(new SheetFrame(l.pick("Menu", "Меню"), body, true), QSize(width, 720));
      screenshot(QStringLiteral("sheet-menu"));
      overlays().closeTopmost();
      settle();
    }
  }
}

}  // namespace
}  // namespace qox::app::testing
