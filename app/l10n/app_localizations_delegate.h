#pragma once

#include <QStringList>

#include <memory>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"

namespace qox::app {

// What the app shell installs to give every view its localisation object.
class AppLocalizationsDelegate {
 public:
  // "en" and "ru".
  static QStringList supportedLanguages();

  // Whether the locale's (canonical) language is one of the supported languages.
  bool isSupported(const AppLocale& locale) const;
  // lookupAppLocalizations(locale); throws UnsupportedLocaleError for any other language.
  std::unique_ptr<AppLocalizations> load(const AppLocale& locale) const;
  // The tables never change while the app runs: always false.
  bool shouldReload(const AppLocalizationsDelegate& old) const;
};

}  // namespace qox::app
