#pragma once

#include <QString>

namespace qox::app {

// A locale as the localisation lookup sees it: a language code and, when known, a region code
// ("ru" and "UA" for Russian as spoken in Ukraine).
struct AppLocale {
  QString languageCode;
  QString countryCode;

  // The language code with a deprecated ISO 639 code replaced by its current one.
  QString canonicalLanguageCode() const;
  // "language_REGION" with the canonical language code, or the language code alone.
  QString toString() const;

  friend bool operator==(const AppLocale&, const AppLocale&) = default;
};

}  // namespace qox::app
