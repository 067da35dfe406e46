#pragma once

#include <QString>

namespace qox::app {

class AppLocalizations;

// Why the key screen refuses to go on: nothing entered, a key that is not valid, a service
// that could not check it, or the account's device limit.
enum class KeyErrorKind { empty, invalid, service, limit };

// The error line's text in the view's language (the service error is two lines).
QString keyErrorText(KeyErrorKind kind, const AppLocalizations& l10n);

// The service and limit errors lead to the support chat in place of the support button.
bool keyErrorOffersContact(KeyErrorKind kind);

}  // namespace qox::app
