/*
 * Mounts the country card by itself and checks its texts, flag, accessible name, padding and title
 * scaling in English and Russian. The fixture builds a card whose callback counts taps, so a test
 * can tell that a click, key or screen reader action got through. Texts are read from the view
 * after the language is set, and a loop deletes its card before it mounts the next.
 */
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "app/features/home/country_card.h"
#include "app/views/country_flag.h"
#include "app/views/measured_views.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using core::Location;

// Takes the country code before the name, unlike Location itself, so that most callers can leave
// the name at its default. The single outbound tag is a filler that these tests do not read.
Location place(std::string id, std::string code, std::optional<std::string> city,
               std::string name = "Server") {
  return Location{std::move(id), std::move(name), std::move(code), {"out"}, std::move(city)};
}

class CountryCardTest : public ScreenTest {
 protected:
  // The callback holds the fixture's this, so every card of a test adds to the same taps counter.
  CountryCard* card(std::optional<Location> location, std::vector<Location> locations,
                    bool automatic, QSize size = {390, 86}) {
    auto* view = new CountryCard(
        std::move(location), [this] { ++taps; }, std::move(locations), automatic);
    mount(view, size);
    return view;
  }
  QString name(CountryCard* view) { return accessible(view)->text(QAccessible::Name); }
  int taps = 0;
};

// The automatic flag is false here and the subtitle still speaks of the automatic selection:
// without a location the flag makes no difference.
TEST_F(CountryCardTest, WithoutALocationItAsksForACountryAndStillOpensTheSheet) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    setLanguage(QString::fromLatin1(language));
    const bool ru = QString::fromLatin1(language) == "ru";
    taps = 0;
    auto* view = card(std::nullopt, {}, false);
    EXPECT_EQ(view->objectName(), "country-card");
    EXPECT_EQ(globalRectOf(QStringLiteral("country-card")),
              QRectF(view->mapTo(view->window(), QPoint(0, 0)), QSizeF(view->size())));
    EXPECT_EQ(view->title(), QString::fromUtf8(ru ? "Выбрать страну" : "Choose country"));
    EXPECT_EQ(view->subtitle(), QString::fromUtf8(ru ? "Автоматически" : "Automatic selection"));
    EXPECT_TRUE(view->changeText().isEmpty());
    EXPECT_FALSE(view->flag()->isVisible());
    EXPECT_EQ(name(view), view->title());
    EXPECT_EQ(accessible(view)->role(), QAccessible::Button);
    EXPECT_EQ(accessible(view)->childCount(), 0);
    // The point is 8 px from the left edge, inside the 20 px padding of a 390 px wide card, so the
    // tap meets the card itself and no child.
    click(view, QPoint(8, view->height() / 2));
    EXPECT_EQ(taps, 1);
    screenshot(QStringLiteral("country-card-empty"));
    // The next round mounts another card with the same object name, and the lookup by name must
    // find that one.
    delete view;
  }
}

TEST_F(CountryCardTest, ItNamesTheLocationInTheViewsLanguage) {
  // Two entries share country and city, so the second is shown as "Frankfurt 2". Its code "de " is
  // in lower case with a trailing space and must still give Germany.
  const std::vector<Location> list = {place("de-1", "DE", "Frankfurt"),
                                      place("de-2", "de ", "Frankfurt"),
                                      place("nl", "NL", std::nullopt)};
  const struct {
    const char* what;
    Location location;
    bool automatic;
    const char* english;  // title, subtitle
    const char* englishSub;
    const char* russian;
    const char* russianSub;
    const char* shot;
  } cases[] = {
      {"the automatic choice", list[0], true, "Germany", "Automatic", "Германия", "Автоматически",
       "automatic"},
      {"a numbered city", list[1], false, "Germany", "Frankfurt 2", "Германия", "Франкфурт 2",
       "city"},
      {"no city: the word for country", list[2], false, "Netherlands", "Country", "Нидерланды",
       "Страна", "country"},
  };
  for (const auto& c : cases) {
    for (const char* language : {"en", "ru"}) {
      SCOPED_TRACE(std::string(c.what) + " " + language);
      setLanguage(QString::fromLatin1(language));
      const bool ru = QString::fromLatin1(language) == "ru";
      auto* view = card(c.location, list, c.automatic);
      const QString title = QString::fromUtf8(ru ? c.russian : c.english);
      const QString subtitle = QString::fromUtf8(ru ? c.russianSub : c.englishSub);
      EXPECT_EQ(view->title(), title);
      EXPECT_EQ(view->subtitle(), subtitle);
      EXPECT_EQ(view->changeText(), QString::fromUtf8(ru ? "Изменить" : "Change"));
      EXPECT_TRUE(view->flag()->isVisible());
      EXPECT_TRUE(view->flag()->showsFlag());
      // The accessible name joins the action with both lines, for example "Choose country:
      // Germany, Frankfurt 2", so a screen reader tells the present choice too.
      EXPECT_EQ(name(view), QString::fromUtf8(ru ? "Выбрать страну" : "Choose country") + ": " +
                                title + ", " + subtitle);
      screenshot(QStringLiteral("country-card-") + QString::fromLatin1(c.shot));
      delete view;
    }
  }
}

TEST_F(CountryCardTest, AShownCardFollowsALanguageSwitch) {
  auto* view = card(place("de", "DE", "Frankfurt"), {}, false);
  EXPECT_EQ(name(view), "Choose country: Germany, Frankfurt");
  // The same view stays mounted, unlike in the loops above, so this covers the retranslation of a
  // live card.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(name(view), QString::fromUtf8("Выбрать страну: Германия, Франкфурт"));
  EXPECT_EQ(view->changeText(), QString::fromUtf8("Изменить"));
}

TEST_F(CountryCardTest, KeyboardAndScreenReadersOpenTheSheetToo) {
  auto* view = card(place("de", "DE", "Frankfurt"), {}, false);
  view->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view, Qt::Key_Space);
  QTest::keyClick(view, Qt::Key_Return);
  accessible(view)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  click(view, view->flag()->geometry().center());  // the flag passes taps to the card
  // Space, Return, the accessible press action and the click on the flag count one each.
  EXPECT_EQ(taps, 4);
}

TEST_F(CountryCardTest, PaddingShrinksInANarrowWindowAndALongTitleScalesDown) {
  const Location longName = place("x", "", std::nullopt, "Server of the far northern archipelago");
  auto* view = card(longName, {}, false, QSize(390, 86));
  EXPECT_EQ(view->padding(), QMargins(20, 18, 20, 18));
  EXPECT_GE(view->height(), CountryCard::kMinHeight);
  screenshot(QStringLiteral("country-card-long"));
  resizeHost(QSize(320, 86));
  settle();
  EXPECT_TRUE(view->narrow());
  EXPECT_EQ(view->padding(), QMargins(14, 14, 14, 14));
  // The title is drawn smaller to fit, but its scale has to stay above zero or nothing would be
  // left to read.
  EXPECT_LT(view->titleScale(), 1);
  EXPECT_GT(view->titleScale(), 0);
  screenshot(QStringLiteral("country-card-long"));

  // The window is still narrow, so a scale back at 1 comes from the shorter title alone, and the
  // flag's x of 14 is the narrow left padding.
  view->setLocation(place("de", "DE", "Frankfurt"), {}, false);
  EXPECT_DOUBLE_EQ(view->titleScale(), 1);
  EXPECT_EQ(view->flag()->x(), 14);
  screenshot(QStringLiteral("country-card-narrow"));
}

}  // namespace
}  // namespace qox::app::testing
