#pragma once

#include <memory>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"

namespace qox::app {

// A new localisation object for the locale's (canonical) language: AppLocalizationsEn for "en",
// AppLocalizationsRu for "ru", whatever the region. Any other language throws
// UnsupportedLocaleError.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);

}  // namespace qox::app
