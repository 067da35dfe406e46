/*
 * Builds the text form of a locale, with outdated language codes replaced first.
 */
#include "app/l10n/app_locale.h"

#include "app/l10n/language_codes.h"

namespace qox::app {

QString AppLocale::canonicalLanguageCode() const { return currentLanguageCode(languageCode); }

QString AppLocale::toString() const {
  const QString language = canonicalLanguageCode();
  if (countryCode.isEmpty()) return language;
  // For example, "iw" with region "IL" gives "he_IL".
  return language + QLatin1Char('_') + countryCode;
}

}  // namespace qox::app
