/*
 * Maps a widget's locale to one of two shared text objects and to a language code.
 */
#include "app/views/localizations_of.h"

#include <QLocale>
#include <QWidget>

#include "app/l10n/app_localizations_en.h"
#include "app/l10n/app_localizations_ru.h"

namespace qox::app {

const AppLocalizations& localizationsOf(const QWidget& view) {
  // Local statics, so the returned reference outlives the view.
  static const AppLocalizationsEn english;
  static const AppLocalizationsRu russian;
  if (view.locale().language() == QLocale::Russian) return russian;
  return english;
}

QString viewLanguageCode(const QWidget& view) {
  return QLocale::languageToCode(view.locale().language());
}

}  // namespace qox::app
