/*
 * Supplies the Russian messages from the same place tables as the English ones, with the word for
 * days chosen by plural category.
 */
#include "app/l10n/app_localizations_ru.h"

#include "app/l10n/place_names.h"
#include "app/l10n/plural_rules.h"

namespace qox::app {

QString AppLocalizationsRu::localeName() const { return QStringLiteral("ru"); }

QString AppLocalizationsRu::cityName(const QString& key) const {
  const PlaceName* row = findCityName(key);
  return row ? QString::fromUtf8(row->russian) : key;
}

QString AppLocalizationsRu::countryName(const QString& code) const {
  const PlaceName* row = findCountryName(code);
  return row ? QString::fromUtf8(row->russian) : code;
}

QString AppLocalizationsRu::daysLeft(std::int64_t days) const {
  // This form serves many and other, which leave the switch without changing it: 1 gives "1 день",
  // 3 gives "3 дня" and 5 gives "5 дней".
  const char* unit = " дней";
  switch (russianPluralCategory(days)) {
    case PluralCategory::one:
      unit = " день";
      break;
    case PluralCategory::few:
      unit = " дня";
      break;
    case PluralCategory::many:
    case PluralCategory::other:
      break;
  }
  return QString::fromUtf8("Осталось ") + QString::number(days) + QString::fromUtf8(unit);
}

}  // namespace qox::app
