/*
 * Answers which languages the app offers and creates their localization objects through the
 * lookup.
 */
#include "app/l10n/app_localizations_delegate.h"

#include "app/l10n/lookup_app_localizations.h"

namespace qox::app {

// Must name the same languages as lookupAppLocalizations: a code added only here would pass
// isSupported, and load would then throw.
QStringList AppLocalizationsDelegate::supportedLanguages() {
  return {QStringLiteral("en"), QStringLiteral("ru")};
}

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const {
  return supportedLanguages().contains(locale.canonicalLanguageCode());
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale& locale) const {
  return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*old*/) const {
  return false;
}

}  // namespace qox::app
