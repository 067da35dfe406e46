/*
 * Checks how the English and Russian localization objects turn city keys and country codes into
 * names, hand back keys they do not know, and choose between two given texts. Both objects get the
 * same keys, so a name missing in one language shows up as the bare key.
 */
#include <gtest/gtest.h>

#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

TEST(AppLocalizationsTest, NamesTheKnownCitiesAndCountriesInEachLanguage) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  // City keys are joined and unaccented, as "SaoPaulo" for "São Paulo"; country keys are two
  // capital letters. One unnamed struct serves both tables.
  const struct {
    const char* key;
    const char* english;
    const char* russian;
  } cities[] =
      {
          {"SaoPaulo", "São Paulo", "Сан-Паулу"},
          {"NewYork", "New York", "Нью-Йорк"},
          {"Gdansk", "Gdansk", "Гданьск"},
          {"Almaty", "Almaty", "Алматы"},
      },
    countries[] = {
        {"PL", "Poland", "Польша"},
        {"GB", "United Kingdom", "Великобритания"},
        {"US", "United States", "США"},
        {"ZA", "South Africa", "ЮАР"},
    };
  for (const auto& c : cities) {
    EXPECT_EQ(en.cityName(c.key), QString::fromUtf8(c.english));
    EXPECT_EQ(ru.cityName(c.key), QString::fromUtf8(c.russian));
  }
  for (const auto& c : countries) {
    EXPECT_EQ(en.countryName(c.key), QString::fromUtf8(c.english));
    EXPECT_EQ(ru.countryName(c.key), QString::fromUtf8(c.russian));
  }
}

TEST(AppLocalizationsTest, AnUnknownOrMiscasedKeyComesBackUnchanged) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  // The casts give both pointers the common base type; a braced list of two different pointer
  // types would not compile here.
  for (const AppLocalizations* l10n :
       {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&ru)}) {
    // The match is exact: "New York" is a display name, not the key "NewYork", and "PL" is known
    // only as a country.
    for (const QString key : {"Berlin", "New York", "newyork", "Sao Paulo", "PL", ""}) {
      EXPECT_EQ(l10n->cityName(key), key);
    }
    for (const QString code : {"pl", "XX", "POL", "Poland", "Gdansk", ""}) {
      EXPECT_EQ(l10n->countryName(code), code);
    }
  }
}

// pick returns its first text for the English object and its second for the Russian one.
TEST(AppLocalizationsTest, PicksTheRussianTwinOnlyForTheRussianObject) {
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  EXPECT_EQ(en.localeName(), "en");
  EXPECT_EQ(ru.localeName(), "ru");
  EXPECT_EQ(en.pick("Menu", "Меню"), "Menu");
  EXPECT_EQ(ru.pick("Menu", "Меню"), QString::fromUtf8("Меню"));
}

}  // namespace
}  // namespace qox::app
