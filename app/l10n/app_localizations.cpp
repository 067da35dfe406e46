/*
 * Chooses between the two languages by the object's dynamic type, not by localeName(), so the
 * Russian text needs an AppLocalizationsRu.
 */
#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_ru.h"

namespace qox::app {

bool AppLocalizations::isRussian() const {
  return dynamic_cast<const AppLocalizationsRu*>(this) != nullptr;
}

QString AppLocalizations::pick(const char* english, const char* russian) const {
  return QString::fromUtf8(isRussian() ? russian : english);
}

}  // namespace qox::app
