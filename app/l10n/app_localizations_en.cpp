/*
 * Supplies the English messages, taking place names from the shared tables and the plural form
 * from the plural rules.
 */
#include "app/l10n/app_localizations_en.h"

#include "app/l10n/place_names.h"
#include "app/l10n/plural_rules.h"

namespace qox::app {

QString AppLocalizationsEn::localeName() const { return QStringLiteral("en"); }

QString AppLocalizationsEn::cityName(const QString& key) const {
  const PlaceName* row = findCityName(key);
  // A key without a row is shown as it is, so a new location still gets a label.
  return row ? QString::fromUtf8(row->english) : key;
}

QString AppLocalizationsEn::countryName(const QString& code) const {
  const PlaceName* row = findCountryName(code);
  return row ? QString::fromUtf8(row->english) : code;
}

QString AppLocalizationsEn::daysLeft(std::int64_t days) const {
  // Only the category one takes "day"; for example, 3 gives "3 days left".
  const bool one = englishPluralCategory(days) == PluralCategory::one;
  return QString::number(days) + (one ? QStringLiteral(" day left") : QStringLiteral(" days left"));
}

}  // namespace qox::app
