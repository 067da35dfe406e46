/*
 * Creates the localization object for a locale, judging by the canonical language alone.
 */
#include "app/l10n/lookup_app_localizations.h"

#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "app/l10n/unsupported_locale_error.h"

namespace qox::app {

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale) {
  const QString language = locale.canonicalLanguageCode();
  if (language == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
  if (language == QLatin1String("ru")) return std::make_unique<AppLocalizationsRu>();
  // "mo" also ends here, since it becomes "ro"; the error receives the locale as it was given.
  throw UnsupportedLocaleError(locale);
}

}  // namespace qox::app
