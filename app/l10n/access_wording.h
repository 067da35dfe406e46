#pragma once

#include <QString>

#include "app/l10n/app_localizations.h"

namespace qox::app {

// Shared texts about access, consent and reports, in the language of a localisation object:
// Russian for an AppLocalizationsRu, English otherwise. Use as AccessWording(l10n).noAccessText().
class AccessWording {
 public:
  explicit AccessWording(const AppLocalizations& l10n) : _l10n(l10n) {}

  // Account screen and country sheet, when the account has no active access.
  QString noAccessText() const;
  // Caption of the account screen's access-term line.
  QString accessTermCaption() const;
  // Warning before the account is deleted (two paragraphs).
  QString accountDeleteText() const;
  // Consent line of the sign-in screen.
  QString loginDataConsentText() const;
  // Report failure: the subscription is being moved.
  QString reportMovingText() const;
  // Report failure: the server does not know the key.
  QString reportKeyText() const;
  // Consent screen lines.
  QString consentTrafficText() const;
  QString consentKeyText() const;

 private:
  const AppLocalizations& _l10n;
};

}  // namespace qox::app
