#pragma once

#include <QString>

namespace qox::app {

// One row of a name table: the key and its English and Russian display names (UTF-8).
struct PlaceName {
  const char* key;
  const char* english;
  const char* russian;
};

// The row for a city key of the server locations ("SaoPaulo"), or null. Exact and
// case-sensitive.
const PlaceName* findCityName(const QString& key);
// The row for a two-letter country code ("PL"), or null. Exact and case-sensitive.
const PlaceName* findCountryName(const QString& code);

}  // namespace qox::app
