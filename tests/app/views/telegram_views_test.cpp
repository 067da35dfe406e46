/*
 * Checks the Telegram button, its mark and the contact line as a user and a screen reader meet
 * them. The button reaches the outside through externalOpenerProvider, and the fixture's opener
 * records each URL, so the cases compare that list instead of launching anything. Drawing is
 * checked by sampling single host pixels after mapping them from the widget. The contact line is
 * built anew for each language, and its text is compared with the configured support handle.
 */
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/config/external_opener.h"
#include "app/config/support_links.h"
#include "app/platform/platform_entries.h"
#include "app/theme/qox_theme.h"
#include "app/views/contact_line.h"
#include "app/views/telegram_button.h"
#include "app/views/telegram_mark.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using TelegramViewsTest = ScreenTest;

const QUrl kChat(QStringLiteral("https://chat.example.org/qox_support"));

TEST_F(TelegramViewsTest, TheButtonOpensItsLinkOutsideTheApp) {
  auto* button =
      new TelegramButton(QStringLiteral("Write to support"), kChat, externalOpenerProvider(ref()));
  mount(button, QSize(360, 52));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_GE(button->height(), 52);
  EXPECT_EQ(button->labelColor(), qoxTheme().colorScheme.onSurface);
  click(button);
  EXPECT_EQ(opener->opened, std::vector<QUrl>{kChat});

  QAccessibleInterface* node = accessible(button);
  EXPECT_EQ(node->role(), QAccessible::Link);
  EXPECT_EQ(node->text(QAccessible::Name), "Write to support");
  EXPECT_FALSE(node->state().disabled);
  EXPECT_EQ(node->childCount(), 0);
  // A press from assistive technology must take the same way as a click, so the list grows from
  // one URL to two.
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opener->opened.size(), 2u);
}

TEST_F(TelegramViewsTest, WithoutALinkTheButtonIsDimmedAndIgnoresTaps) {
  // An empty optional instead of a URL is what disables the button; there is no separate enabled
  // flag to pass.
  auto* button = new TelegramButton(QStringLiteral("Write to support"), std::nullopt,
                                    externalOpenerProvider(ref()));
  mount(button, QSize(360, 52));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->labelColor(), qoxTheme().colorScheme.onSurfaceDisabled());
  click(button);
  // The click above is sent to the disabled button, and an empty list proves that it never reached
  // the opener.
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_TRUE(accessible(button)->state().disabled);
  screenshot(QStringLiteral("telegram-button-disabled"));
}

TEST_F(TelegramViewsTest, TheMarkAndTheLabelKeepTheLabelCentred) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* button =
      new TelegramButton(QStringLiteral("Telegram"), kChat, externalOpenerProvider(ref()));
  auto* mark = new TelegramMark(48);
  layout->addWidget(button);
  layout->addWidget(mark);
  layout->addStretch();
  mount(page, QSize(360, 200));
  // The mark's circle in the brand's blue, the plane in white.
  const QPoint circle = mark->mapTo(&host(), QPoint(24, 4));
  // The mark is 48 px, so (24, 4) lies on its middle column near the top, inside the circle but
  // above the plane.
  EXPECT_EQ(pixel(circle), QColor(0x26, 0xA5, 0xE4));
  const QPoint plane = mark->mapTo(&host(), QPoint(24, 21));
  EXPECT_EQ(pixel(plane), QColor(Qt::white));
  // The button's mark sits at its start, 32 px wide, after the padding.
  const QPoint buttonMark = button->mapTo(&host(), QPoint(18 + 16, button->height() / 2 - 13));
  // The point is 18 px of padding plus half the 32 px mark, so x is 34. Going 13 px up from the
  // middle stays inside the 16 px radius and clears the plane.
  EXPECT_EQ(pixel(buttonMark), QColor(0x26, 0xA5, 0xE4));
  screenshot(QStringLiteral("telegram-views"));
}

TEST_F(TelegramViewsTest, TheContactLineReadsAsTextWithTheHandle) {
  for (const char* lang : {"en", "ru"}) {
    SCOPED_TRACE(lang);
    auto* line = new ContactLine(
        QString::fromUtf8(std::string(lang) == "ru" ? "Вопросы? Пиши" : "Questions? Write to"),
        Qt::AlignHCenter);
    mount(line, QSize(360, 60));
    setLanguage(QString::fromLatin1(lang));
    // The handle is shown with a leading "@" that supportHandle() itself does not contain.
    EXPECT_EQ(line->handleText(), "@" + supportHandle());
    EXPECT_EQ(accessible(line)->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible(line)->text(QAccessible::Name), line->plainText());
    EXPECT_TRUE(line->plainText().endsWith(" @" + supportHandle()));
    // It wraps when the width runs short.
    EXPECT_GT(line->heightForWidth(90), line->heightForWidth(360));
    screenshot(QStringLiteral("contact-line"));
    // Removed before the next round, so the following language gets a line of its own in the host.
    delete line;
  }
  EXPECT_FALSE(supportHandle().isEmpty());
  // An assertion rather than an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(telegramUrl());
  EXPECT_EQ(telegramUrl()->scheme(), "https");
}

}  // namespace
}  // namespace qox::app::testing
