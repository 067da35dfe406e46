#pragma once

#include <QString>

class QWidget;

namespace qox::app {

class AppLocalizations;

// The localisation object of a view: the Russian one when the view's locale (its own or its
// parents', which the shell sets from the app's language) is Russian, the English one
// otherwise. Views pick their inline texts through it and take their texts again on a
// QEvent::LocaleChange.
const AppLocalizations& localizationsOf(const QWidget& view);

// The language code of a view's locale ("en", "ru", or whatever other code it holds).
QString viewLanguageCode(const QWidget& view);

}  // namespace qox::app
