/*
 * Builds one page out of the app's shared views and takes screenshots of it in English and Russian
 * at two widths. The language is set first, then page() builds the widgets with texts picked for
 * it, and mount shows them in the host. The same page is then resized for the wide picture and
 * deleted before the next language. Apart from the check on the language pair, the result is meant
 * to be looked at.
 */
#include <QLocale>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/config/external_opener.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/theme/qox_theme.h"
#include "app/views/contact_line.h"
#include "app/views/language_pair.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/styled_label.h"
#include "app/views/telegram_button.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

// Every shared view on one page, as a screen would place them, in both languages and both size
// classes, for review.
class ViewsGalleryTest : public ScreenTest {
 protected:
  // Returns a new page on each call, with its texts fixed while it is built, so the language must
  // be set before the call. The test deletes the page after use.
  QWidget* page() {
    auto* page = new QWidget;
    // The page has no parent yet and so cannot inherit the host's locale; it is copied before
    // localizationsOf is asked for the texts.
    page->setLocale(host().locale());
    const AppLocalizations& l = localizationsOf(*page);
    const QoxTheme& theme = qoxTheme();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    // An alignment keeps the widget at its own size; without one the layout would stretch it
    // across the column.
    column->addWidget(new LanguagePair(ref()), 0, Qt::AlignLeft);
    column->addWidget(new QoxWordmark(86, theme.colorScheme.onSurface), 0, Qt::AlignHCenter);
    auto* heading = new StyledLabel(l.pick("Enter your access key", "Введи ключ доступа"),
                                    qoxHeadingStyle(22, {.lineHeight = 28}));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new StyledLabel(
        l.pick("The key is in the message we sent you after the payment.",
               "Ключ есть в сообщении, которое пришло после оплаты."),
        qoxTextStyle(15, {.color = theme.colorScheme.onSurfaceMuted(), .lineHeight = 22}));
    body->setWordWrap(true);
    column->addWidget(body);
    auto* error = new LiveRegion(qoxTextStyle(14, {.color = theme.colorScheme.error}));
    error->setMessage(l.pick("Could not open Telegram", "Не удалось открыть Telegram"));
    column->addWidget(error);
    column->addWidget(new QoxButton(ButtonKind::filled, l.pick("Continue", "Продолжить")));
    column->addWidget(
        new QoxButton(ButtonKind::text, l.pick("Keep the current key", "Оставить текущий ключ")));
    column->addWidget(new TelegramButton(l.pick("Write to support", "Написать в поддержку"),
                                         QUrl("https://chat.example.org/qox_support"),
                                         externalOpenerProvider(ref())));
    // The same button without a link, so the disabled look appears right below the enabled one.
    column->addWidget(new TelegramButton(l.pick("Write to support", "Написать в поддержку"),
                                         std::nullopt, externalOpenerProvider(ref())));
    column->addWidget(
        new ContactLine(l.pick("Questions? Write to", "Вопросы? Пиши"), Qt::AlignHCenter));
    // The stretch takes the spare height, so the views stay together at the top of the 780 px
    // page.
    column->addStretch();
    return page;
  }
};

TEST_F(ViewsGalleryTest, EveryViewInBothLanguagesAndSizeClasses) {
  for (const char* lang : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(lang));
    QWidget* shown = mount(page(), QSize(360, 780));
    // Confirms that the pair shows the language of this round before any picture is taken.
    EXPECT_EQ(shown->findChild<LanguagePair*>()->currentCode(), lang);
    screenshot(QStringLiteral("views-gallery"));
    // Only the width changes, from 360 to 632, so the wide picture also shows that the existing
    // page lays itself out again.
    resizeHost(QSize(632, 780));
    screenshot(QStringLiteral("views-gallery"));
    delete shown;
  }
}

}  // namespace
}  // namespace qox::app::testing
