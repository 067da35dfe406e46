/*
 * Reduces locale names to bare language codes, in their given order, and leaves the choice between
 * them and the stored language to core::appLanguage.
 */
#include "app/prefs/current_app_language.h"

#include <QLocale>

namespace qox::app {

QString languageCodeOf(const QString& localeName) {
  // Cuts at the first hyphen, then at the first underscore: "iw-IL" and "iw_IL" both give "iw",
  // which becomes "he" below. A name with neither passes whole.
  QString code = localeName.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
  code = code.toLower();
  if (code == QLatin1String("iw")) return QStringLiteral("he");
  if (code == QLatin1String("in")) return QStringLiteral("id");
  if (code == QLatin1String("ji")) return QStringLiteral("yi");
  if (code == QLatin1String("jw")) return QStringLiteral("jv");
  if (code == QLatin1String("mo")) return QStringLiteral("ro");
  return code;
}

QString currentAppLanguage(const core::UserPrefs& prefs, const QStringList& localeNames) {
  QStringList codes;
  codes.reserve(localeNames.size());
  for (const auto& name : localeNames) codes.push_back(languageCodeOf(name));
  return core::appLanguage(prefs.language(), codes);
}

QString currentAppLanguage(const core::UserPrefs& prefs) {
  return currentAppLanguage(prefs, QLocale::system().uiLanguages());
}

}  // namespace qox::app
