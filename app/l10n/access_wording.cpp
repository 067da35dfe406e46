/*
 * Keeps the English and Russian wording of shared access, consent and report messages side by
 * side, and picks one at each call. The object holds only a reference to the localizations, so
 * they must outlive it. A returned text does not follow a later language change; it has to be
 * asked for again.
 */
#include "app/l10n/access_wording.h"

namespace qox::app {

QString AccessWording::noAccessText() const {
  return _l10n.pick("No active subscription", "Нет активной подписки");
}

QString AccessWording::accessTermCaption() const {
  return _l10n.pick("Subscription", "Срок подписки");
}

QString AccessWording::accountDeleteText() const {
  // The blank line made by \n\n separates the two paragraphs in both languages.
  return _l10n.pick(
      "Your account and personal data will be deleted permanently.\n\n"
      "The key will stop working on every device. Access, including any remaining paid period, "
      "will end.",
      "Аккаунт и личные данные будут удалены без возможности восстановления.\n\n"
      "Ключ перестанет работать на всех устройствах. Доступ прекратится, включая оставшийся "
      "оплаченный срок.");
}

QString AccessWording::loginDataConsentText() const {
  // Both versions name the same three uses: email for the code, subscription details for access,
  // and reports for investigating issues. A change to one has to be made in the other.
  return _l10n.pick(
      "I agree to the use of my email address to send me a code, my subscription details to "
      "verify access, and reports I submit to investigate issues.",
      "Разрешаю использовать email для получения кода, данные подписки - для проверки доступа, "
      "а отправленные мной отчёты - для разбора ошибок.");
}

QString AccessWording::reportMovingText() const {
  return _l10n.pick("The subscription is being moved. Try again in a few seconds.",
                    "Подписка переезжает на другой сервер. Попробуй через несколько секунд.");
}

QString AccessWording::reportKeyText() const {
  return _l10n.pick("The server does not recognise your key. Check the subscription.",
                    "Сервер не узнал твой ключ. Проверь подписку.");
}

QString AccessWording::consentTrafficText() const {
  // pick decodes the bytes as UTF-8, so the escaped dash and the Cyrillic letters rely on UTF-8
  // string literals.
  return _l10n.pick("Traffic volume and subscription dates \u2014 for limits and renewal.",
                    "Объём трафика и срок подписки \u2014 для лимитов и продления.");
}

QString AccessWording::consentKeyText() const {
  return _l10n.pick(
      "Your access key and a random ID of this device \u2014 to check your subscription and "
      "count devices.",
      "Ключ доступа и случайный идентификатор этого устройства \u2014 чтобы проверять подписку и "
      "считать устройства.");
}

}  // namespace qox::app
