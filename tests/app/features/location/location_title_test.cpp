/*
 * Pins how a location is named on screen and how a saved outbound tag is traced back to its
 * location. A title joins country and city, and adds a number when the list holds several
 * locations with the same country and city. The naming cases run through the English and the
 * Russian texts, so translation and numbering are checked together. The separate city, country and
 * code helpers are then checked on inputs where a part is absent or untidy.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/features/location/location_title.h"
#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "tests/app/state/tunnel_fixture.h"

namespace qox::app::testing {
namespace {

using core::Location;
using Json = nlohmann::ordered_json;

// The code is passed on as written, so blanks and lower case reach the code under test. The city
// is optional, because a missing city is named differently from a known one.
Location place(std::string id, std::string code, std::optional<std::string> city,
               std::string name = "Server") {
  return Location{std::move(id), std::move(name), std::move(code), {"out"}, std::move(city)};
}

const AppLocalizationsEn kEnglish;
const AppLocalizationsRu kRussian;

// The list matters as much as the location: it decides whether a number is needed and which one.
struct NamingCase {
  const char* what;
  std::vector<Location> list;
  std::size_t index;  // the location named, in the list
  const char* english;
  const char* russian;
};

// Twins share the normalized country code and the exact city text. Numbers start at 1 in list
// order and appear only when there is more than one twin: " de " with Frankfurt after "DE" with
// Frankfurt becomes number 2, while "frankfurt" in lower case is another city and leaves the first
// one unnumbered. Without a city the number stands alone after the country.
TEST(LocationTitleTest, NamesLocationsInBothLanguages) {
  const Location frankfurt1 = place("de-1", "DE", "Frankfurt");
  const Location frankfurt2 = place("de-2", "DE", "Frankfurt");
  const std::vector<NamingCase> cases = {
      {"alone in its city",
       {frankfurt1, place("nl", "NL", "Amsterdam")},
       0,
       "Germany · Frankfurt",
       "Германия · Франкфурт"},
      {"first of two in a city",
       {frankfurt1, frankfurt2},
       0,
       "Germany · Frankfurt 1",
       "Германия · Франкфурт 1"},
      {"second of two in a city",
       {frankfurt1, frankfurt2},
       1,
       "Germany · Frankfurt 2",
       "Германия · Франкфурт 2"},
      {"a city the table knows by its key without blanks",
       {place("br", "BR", "Sao Paulo")},
       0,
       "Brazil · São Paulo",
       "Бразилия · Сан-Паулу"},
      {"a city the table does not know",
       {place("us", "US", "Los Angeles")},
       0,
       "United States · Los Angeles",
       "США · Los Angeles"},
      {"an unknown country code", {place("xx", "XX", "Rome")}, 0, "XX · Rome", "XX · Rome"},
      {"no code: the location's name",
       {place("b", "", "Frankfurt", "Backup")},
       0,
       "Backup",
       "Backup"},
      {"blanks only: no code either",
       {place("b", "  ", std::nullopt, "Backup")},
       0,
       "Backup",
       "Backup"},
      {"two without a city, first",
       {place("a", "DE", std::nullopt), place("b", "DE", std::nullopt)},
       0,
       "Germany · 1",
       "Германия · 1"},
      {"two without a city, second",
       {place("a", "DE", std::nullopt), place("b", "DE", std::nullopt)},
       1,
       "Germany · 2",
       "Германия · 2"},
      {"alone without a city",
       {place("a", "DE", std::nullopt), frankfurt1},
       0,
       "Germany",
       "Германия"},
      {"a code in lower case with blanks joins its twins",
       {frankfurt1, place("x", " de ", "Frankfurt")},
       1,
       "Germany · Frankfurt 2",
       "Германия · Франкфурт 2"},
      {"the same city of another country is no twin",
       {frankfurt1, place("at", "AT", "Frankfurt")},
       0,
       "Germany · Frankfurt",
       "Германия · Франкфурт"},
      {"cities are compared exactly",
       {frankfurt1, place("f", "DE", "frankfurt")},
       0,
       "Germany · Frankfurt",
       "Германия · Франкфурт"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The location is taken from the same list that is passed for numbering, so it counts as one
    // of its own twins.
    const Location& location = c.list[c.index];
    EXPECT_EQ(locationTitle(kEnglish, location, c.list), QString::fromUtf8(c.english));
    EXPECT_EQ(locationTitle(kRussian, location, c.list), QString::fromUtf8(c.russian));
  }
}

// The city part follows the same numbering as the full title, but is nullopt where there is
// nothing to show beside the country.
TEST(LocationTitleTest, CityPartAndCountryApart) {
  const std::vector<Location> list = {place("de-1", "DE", "Frankfurt"),
                                      place("de-2", "DE", "Frankfurt")};
  // A location the list does not hold takes the first number of its twins.
  const Location stranger = place("de-9", "DE", "Frankfurt");
  EXPECT_EQ(locationCity(kEnglish, stranger, list), QStringLiteral("Frankfurt 1"));
  // The list has no other German location without a city, so there is no number to show either.
  EXPECT_EQ(locationCity(kEnglish, place("de", "DE", std::nullopt), list), std::nullopt);
  // Without a country code the city is dropped even though one is given, in line with the title
  // falling back to the location's name.
  EXPECT_EQ(locationCity(kEnglish, place("b", "", "Rome"), list), std::nullopt);
  EXPECT_EQ(locationCountry(kRussian, place("de", " de", std::nullopt)),
            QString::fromUtf8("Германия"));
  // Tabs and line breaks are trimmed like blanks, and the letters are raised to upper case.
  EXPECT_EQ(normalizedCountryCode(place("de", "\tde \n", std::nullopt)), QStringLiteral("DE"));
}

// The profile has two vless outbounds, while the locations passed in may list other tags such as
// "shared" or "auto". The lookup under test goes by the locations' own tag lists.
std::shared_ptr<const core::AppManifest> manifestOf(Json locations) {
  return catalogOf(std::move(locations),
                   Json{{"outbounds", Json::array({vless("de-1", "203.0.113.6"),
                                                   vless("nl-1", "203.0.113.5")})}});
}

// Locations are searched in catalog order and the first whose outboundTags hold the tag wins, so
// "shared" gives nl although de lists it too. A null manifest gives no location.
TEST(LocationTitleTest, SelectedLocationIsTheFirstThatListsTheTag) {
  EXPECT_EQ(selectedLocation(nullptr, "de-1"), std::nullopt);
  const auto manifest = manifestOf(Json::parse(R"([
    {"id": "nl", "name": "Amsterdam", "countryCode": "NL", "outboundTags": ["nl-1", "shared"]},
    {"id": "de", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-1", "shared"]}
  ])"));
  // "auto" gets no special treatment: it finds nothing here because no location lists it, and
  // finds de in the second manifest, which does.
  EXPECT_EQ(selectedLocation(manifest.get(), "auto"), std::nullopt);
  EXPECT_EQ(selectedLocation(manifest.get(), "de-1")->id, "de");
  EXPECT_EQ(selectedLocation(manifest.get(), "shared")->id, "nl");
  EXPECT_EQ(selectedLocation(manifest.get(), "de"), std::nullopt);  // an id is no tag

  const auto listsAuto = manifestOf(Json::parse(R"([
    {"id": "de", "name": "Frankfurt", "countryCode": "DE", "outboundTags": ["de-1", "auto"]}
  ])"));
  EXPECT_EQ(selectedLocation(listsAuto.get(), "auto")->id, "de");
}

}  // namespace
}  // namespace qox::app::testing
