/*
 * Builds the error for a locale without messages; the text quotes the locale's string form, and
 * the same text is passed as both the second and third argument of the base.
 */
#include "app/l10n/unsupported_locale_error.h"

namespace qox::app {

namespace {

std::string describe(const AppLocale& locale) {
  return "AppLocalizations.delegate failed to load unsupported locale \"" +
         locale.toString().toStdString() +
         "\". The localisation generator made messages for \"en\" and \"ru\" only; a further "
         "language has to be added to the generator's tables first.";
}

}  // namespace

UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale& locale)
    : DomainError("UnsupportedLocaleError", describe(locale), describe(locale)) {}

}  // namespace qox::app
