/*
 * Holds the display names of cities and countries in both languages and finds a row by its key.
 * The localization objects read their own column of the row and fall back to the key when there is
 * none.
 */
#include "app/l10n/place_names.h"

#include <iterator>

namespace qox::app {

namespace {

// Keys are plain Latin without spaces or accents, as in "SaoPaulo" for "São Paulo". The display
// names are read as UTF-8.
constexpr PlaceName kCities[] = {
    {"Gdansk", "Gdansk", "Гданьск"},
    {"Zurich", "Zurich", "Цюрих"},
    {"Oulu", "Oulu", "Оулу"},
    {"Almaty", "Almaty", "Алматы"},
    {"SaoPaulo", "São Paulo", "Сан-Паулу"},
    {"Amsterdam", "Amsterdam", "Амстердам"},
    {"Johannesburg", "Johannesburg", "Йоханнесбург"},
    {"Stockholm", "Stockholm", "Стокгольм"},
    {"Frankfurt", "Frankfurt", "Франкфурт"},
    {"Milan", "Milan", "Милан"},
    {"Tokyo", "Tokyo", "Токио"},
    {"Sydney", "Sydney", "Сидней"},
    {"NewYork", "New York", "Нью-Йорк"},
};

constexpr PlaceName kCountries[] = {
    {"PL", "Poland", "Польша"},
    {"CH", "Switzerland", "Швейцария"},
    {"FI", "Finland", "Финляндия"},
    {"NL", "Netherlands", "Нидерланды"},
    {"DE", "Germany", "Германия"},
    {"EE", "Estonia", "Эстония"},
    {"SE", "Sweden", "Швеция"},
    {"LV", "Latvia", "Латвия"},
    {"LT", "Lithuania", "Литва"},
    {"FR", "France", "Франция"},
    {"GB", "United Kingdom", "Великобритания"},
    {"US", "United States", "США"},
    {"TR", "Turkey", "Турция"},
    {"KZ", "Kazakhstan", "Казахстан"},
    {"ZA", "South Africa", "ЮАР"},
    {"JP", "Japan", "Япония"},
    {"BR", "Brazil", "Бразилия"},
    {"IT", "Italy", "Италия"},
    {"AU", "Australia", "Австралия"},
};

// Taking the array by reference keeps its length, so a new row needs no count. Matching is exact,
// so "pl" does not find "PL", and the first of two equal keys would win.
template <std::size_t N>
const PlaceName* find(const PlaceName (&table)[N], const QString& key) {
  for (const auto& row : table) {
    // The pointer leads into a static table, so it stays valid and the caller must not free it.
    if (key == QLatin1String(row.key)) return &row;
  }
  return nullptr;
}

}  // namespace

const PlaceName* findCityName(const QString& key) { return find(kCities, key); }

const PlaceName* findCountryName(const QString& code) { return find(kCountries, code); }

}  // namespace qox::app
