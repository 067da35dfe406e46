#pragma once

#include <QString>
#include <QStringList>

#include "core/prefs/user_prefs.h"

namespace qox::app {

// The app's language for code that runs outside a view: the stored language when set, else
// "ru" when the system's first preferred language is Russian, else "en".
QString currentAppLanguage(const core::UserPrefs& prefs);
// The same over the given locale names (such as "ru-RU", "en"), in the system's order.
QString currentAppLanguage(const core::UserPrefs& prefs, const QStringList& localeNames);

// The language code of a locale name, lower case, with a deprecated ISO 639 code replaced by
// its current one ("iw" by "he", "in" by "id", "ji" by "yi", "jw" by "jv", "mo" by "ro").
QString languageCodeOf(const QString& localeName);

}  // namespace qox::app
