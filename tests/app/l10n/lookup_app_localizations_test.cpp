/*
 * Checks the choice of a localization class for a locale, through the lookup function and through
 * the delegate in front of it. The language alone decides: supported ones give a fresh object,
 * others an exception that quotes the locale, and both ways in have to agree.
 */
#include <gtest/gtest.h>

#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "app/l10n/lookup_app_localizations.h"
#include "app/l10n/unsupported_locale_error.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

const std::string kRefusalStart = "AppLocalizations.delegate failed to load unsupported locale ";

// The expected text also selects the branch: "en" and "ru" mean success, anything else is the
// quoted locale in the refusal. The old codes "iw" and "in" are reported as "he" and "id", so
// {"iw", "IL"} is refused as "he_IL".
TEST(LookupAppLocalizationsTest, PicksTheClassByLanguageWhateverTheRegion) {
  struct Case {
    AppLocale locale;
    // "en", "ru", or the quoted locale of the refusal.
    const char* expected;
  } cases[] = {
      {{"en", ""}, "en"},          {{"en", "GB"}, "en"},        {{"ru", ""}, "ru"},
      {{"ru", "UA"}, "ru"},        {{"ru", "KZ"}, "ru"},        {{"de", ""}, "\"de\""},
      {{"iw", ""}, "\"he\""},      {{"iw", "IL"}, "\"he_IL\""}, {{"in", "ID"}, "\"id_ID\""},
      {{"uk", "UA"}, "\"uk_UA\""}, {{"", ""}, "\"\""},
  };
  const AppLocalizationsDelegate delegate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.toString().toStdString());
    const std::string expected = c.expected;
    const bool supported = expected == "en" || expected == "ru";
    EXPECT_EQ(delegate.isSupported(c.locale), supported);
    if (supported) {
      const auto l10n = lookupAppLocalizations(c.locale);
      EXPECT_EQ(l10n->localeName().toStdString(), expected);
      EXPECT_EQ(l10n->isRussian(), expected == "ru");
      // The cast checks the actual class, which localeName() and isRussian() alone would not
      // prove.
      EXPECT_EQ(dynamic_cast<AppLocalizationsRu*>(l10n.get()) != nullptr, expected == "ru");
      EXPECT_EQ(dynamic_cast<AppLocalizationsEn*>(l10n.get()) != nullptr, expected == "en");
      EXPECT_EQ(delegate.load(c.locale)->localeName(), l10n->localeName());
      continue;
    }
    // Both ways in are run as plain callables, so one that returns without throwing is caught by
    // the failure after load().
    for (const auto& load : {std::function([&] { lookupAppLocalizations(c.locale); }),
                             std::function([&] { delegate.load(c.locale); })}) {
      try {
        load();
        ADD_FAILURE() << "no refusal";
      } catch (const UnsupportedLocaleError& error) {
        const std::string text = error.what();
        // A search from the end limited to position 0 is a prefix test, so the rest of the message
        // may change freely.
        EXPECT_EQ(text.rfind(kRefusalStart + expected + ". ", 0), 0u) << text;
      }
    }
  }
}

TEST(LookupAppLocalizationsTest, EachLookupAnswersANewObjectAndTheDelegateNeverReloads) {
  const auto first = lookupAppLocalizations({"ru", ""});
  const auto second = lookupAppLocalizations({"ru", ""});
  // Both objects are alive here, so different addresses prove different objects.
  EXPECT_NE(first.get(), second.get());
  const AppLocalizationsDelegate delegate;
  EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate()));
  EXPECT_EQ(AppLocalizationsDelegate::supportedLanguages(), QStringList({"en", "ru"}));
}

}  // namespace
}  // namespace qox::app
