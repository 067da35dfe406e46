#pragma once

#include "app/l10n/app_locale.h"
#include "core/runtime/domain_error.h"

namespace qox::app {

// A localisation object was asked for a language the app has no messages for. The app only
// ever asks for "en" or "ru", so this marks a programming error. Its text begins
// "AppLocalizations.delegate failed to load unsupported locale " and the locale in quotes.
class UnsupportedLocaleError : public core::DomainError {
 public:
  explicit UnsupportedLocaleError(const AppLocale& locale);
};

}  // namespace qox::app
