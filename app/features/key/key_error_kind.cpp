/*
 * Turns a refused key into the line shown under the field, in the language the given localizations
 * pick, and tells which refusals lead to contact.
 */
#include "app/features/key/key_error_kind.h"

#include "app/l10n/app_localizations.h"

namespace qox::app {

QString keyErrorText(KeyErrorKind kind, const AppLocalizations& l10n) {
  switch (kind) {
    case KeyErrorKind::empty:
      return l10n.pick("Enter your access key", "Введи ключ доступа");
    case KeyErrorKind::invalid:
      return l10n.pick("Invalid key. Check it and try again",
                       "Неверный ключ. Проверь и попробуй ещё раз");
    case KeyErrorKind::service:
      return l10n.pick("Key verification is unavailable.\nTry again later",
                       "Проверка ключа недоступна.\nПопробуй позже");
    case KeyErrorKind::limit:
      return l10n.pick("Device limit reached", "Достигнут лимит устройств");
  }
  // The switch has no default, so the compiler can warn about a kind left out; a value outside the
  // enum gives an empty text.
  return {};
}

bool keyErrorOffersContact(KeyErrorKind kind) {
  return kind == KeyErrorKind::service || kind == KeyErrorKind::limit;
}

}  // namespace qox::app
