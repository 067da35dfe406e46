#include "app/features/location/location_title.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"

namespace qox::app {

namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The catalog's city in the user's language: the name table is asked by the city without its
// blanks ("Sao Paulo" -> "SaoPaulo"); a city the table does not know stays as written.
QString cityName(const AppLocalizations& l10n, const std::string& city) {
  QString key = utf8(city);
  key.removeIf([](QChar c) { return c.isSpace(); });
  const QString answer = l10n.cityName(key);
  return answer == key ? utf8(city) : answer;
}

}  // namespace

QString normalizedCountryCode(const core::Location& location) {
  return utf8(location.countryCode).trimmed().toUpper();
}

std::optional<core::Location> selectedLocation(const core::AppManifest* manifest,
                                               std::string_view tag) {
  if (!manifest) return std::nullopt;
  for (const core::Location& location : manifest->locations()) {
    const auto& tags = location.outboundTags;
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return location;
  }
  return std::nullopt;
}

QString locationCountry(const AppLocalizations& l10n, const core::Location& location) {
  const QString code = normalizedCountryCode(location);
  if (code.isEmpty()) return utf8(location.name);
  return l10n.countryName(code);
}

std::optional<QString> locationCity(const AppLocalizations& l10n, const core::Location& location,
                                    const std::vector<core::Location>& locations) {
  const QString code = normalizedCountryCode(location);
  if (code.isEmpty()) return std::nullopt;

  // Locations of the same country and exactly the same city (two without a city count as
  // the same), in catalog order.
  int twins = 0;
  int position = 0;
  for (const core::Location& other : locations) {
    if (normalizedCountryCode(other) != code || other.city != location.city) continue;
    ++twins;
    if (position == 0 && other.id == location.id) position = twins;
  }
  std::optional<int> number;
  if (twins >= 2) number = position == 0 ? 1 : position;

  if (!location.city) {
    if (!number) return std::nullopt;
    return QString::number(*number);
  }
  QString name = cityName(l10n, *location.city);
  if (number) name += QLatin1Char(' ') + QString::number(*number);
  return name;
}

QString locationTitle(const AppLocalizations& l10n, const core::Location& location,
                      const std::vector<core::Location>& locations) {
  QString title = locationCountry(l10n, location);
  if (const auto city = locationCity(l10n, location, locations)) {
    title += QString::fromUtf8(" · ") + *city;
  }
  return title;
}

}  // namespace qox::app
