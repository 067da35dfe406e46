/*
 * Checks the access texts in both languages, first by script and then by exact wording. The first
 * test runs a list of getters over an English and a Russian wording object and looks for Cyrillic
 * letters; the second compares chosen texts character by character, including dashes and paragraph
 * breaks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

// One letter from U+0400 to U+04FF is enough, so Russian texts may contain Latin words such as
// "email". The range lies below the surrogates, so looking at single UTF-16 units is sufficient.
bool hasCyrillic(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
  }
  return false;
}

TEST(AccessWordingTest, EveryTextIsEnglishForEnglishAndRussianForRussian) {
  // Pointers to member functions, called with a wording object as the argument. A getter missing
  // from this list is not covered by the language check.
  const std::function<QString(const AccessWording&)> getters[] = {
      &AccessWording::noAccessText,       &AccessWording::accessTermCaption,
      &AccessWording::accountDeleteText,  &AccessWording::loginDataConsentText,
      &AccessWording::reportMovingText,   &AccessWording::reportKeyText,
      &AccessWording::consentTrafficText, &AccessWording::consentKeyText,
  };
  const AppLocalizationsEn en;
  const AppLocalizationsRu ru;
  for (const auto& get : getters) {
    const QString english = get(AccessWording(en));
    const QString russian = get(AccessWording(ru));
    // Only the English text needs this check: an empty string has no Cyrillic and would pass the
    // next line, while an empty Russian text already fails the last one.
    EXPECT_FALSE(english.isEmpty());
    EXPECT_FALSE(hasCyrillic(english)) << english.toStdString();
    EXPECT_TRUE(hasCyrillic(russian)) << russian.toStdString();
  }
}

// The dash differs between texts on purpose of the comparison: the consent lines use the long dash
// U+2014, the login consent a plain hyphen, and swapping them fails.
TEST(AccessWordingTest, KeepsTheDashesAndParagraphsOfTheTexts) {
  const AppLocalizationsEn english;
  const AppLocalizationsRu russian;
  const AccessWording en(english);
  const AccessWording ru(russian);
  const struct {
    QString actual;
    const char* expected;
  } cases[] = {
      {en.noAccessText(), "No active subscription"},
      {ru.accessTermCaption(), "Срок подписки"},
      {en.consentTrafficText(),
       "Traffic volume and subscription dates \u2014 for limits and renewal."},
      {ru.consentKeyText(),
       "Ключ доступа и случайный идентификатор этого устройства \u2014 чтобы проверять подписку и "
       "считать устройства."},
      {ru.loginDataConsentText(),
       "Разрешаю использовать email для получения кода, данные подписки - для проверки доступа, а "
       "отправленные мной отчёты - для разбора ошибок."},
      {en.accountDeleteText(),
       "Your account and personal data will be deleted permanently.\n\nThe key will stop working "
       "on every device. Access, including any remaining paid period, will end."},
      {ru.reportMovingText(),
       "Подписка переезжает на другой сервер. Попробуй через несколько секунд."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
}

}  // namespace
}  // namespace qox::app
