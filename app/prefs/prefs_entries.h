#pragma once
// app/prefs: the user's preferences, where they are kept, and the app's language.

#include <QString>

#include <string>

#include "app/container/state.h"

namespace qox::core {
class UserPrefs;
}

namespace qox::app {

class AppContainer;
class PrefsStore;
class UserPrefsNotifier;

// Without the override, first use fails with UnimplementedError("prefsStoreProvider").
PrefsStore& prefsStoreProvider(AppContainer& c);
// The preferences read at start; the defaults without the override.
const core::UserPrefs& initialUserPrefsProvider(AppContainer& c);
// Needs the preferences store, which its changes are written to.
UserPrefsNotifier& userPrefsProvider(AppContainer& c);
// The preferences' location ("auto" by default).
State<std::string>& selectedLocationProvider(AppContainer& c);
// The app's language now: the stored one, else the system's.
QString appLanguageProvider(AppContainer& c);

}  // namespace qox::app
