// The preferences' container entries.
#include "app/prefs/prefs_entries.h"

#include <memory>

#include "app/container/app_container.h"
#include "app/container/derived_state.h"
#include "app/container/overrides.h"
#include "app/container/unimplemented_error.h"
#include "app/prefs/current_app_language.h"
#include "app/prefs/prefs_store.h"
#include "app/prefs/user_prefs_notifier.h"
#include "core/prefs/user_prefs.h"
#include "core/runtime/scheduler.h"

namespace qox::app {
namespace {

// The container's lazy call gets one of these pointers together with a factory for the object it
// stands for.
struct PrefsSlots {
  UserPrefsNotifier* userPrefs = nullptr;
  DerivedState<std::string>* selectedLocation = nullptr;
};

}  // namespace

const core::UserPrefs& initialUserPrefsProvider(AppContainer& c) {
  return c.overrides().initialUserPrefs;
}

PrefsStore& prefsStoreProvider(AppContainer& c) {
  // The override is the only source of a store, and the return value is a reference, so a missing
  // one has to throw.
  if (!c.overrides().prefsStore) throw UnimplementedError("prefsStoreProvider");
  return *c.overrides().prefsStore;
}

UserPrefsNotifier& userPrefsProvider(AppContainer& c) {
  auto& s = c.entrySlots<PrefsSlots>();
  // The store is resolved inside the factory, so building the notifier fails in the same way
  // without the override. The notifier keeps a reference to the store, which must therefore
  // outlive it.
  return c.lazy(s.userPrefs, [&c] {
    return std::make_unique<UserPrefsNotifier>(c.scheduler(), prefsStoreProvider(c),
                                               c.overrides().initialUserPrefs);
  });
}

State<std::string>& selectedLocationProvider(AppContainer& c) {
  auto& s = c.entrySlots<PrefsSlots>();
  auto& derived = c.lazy(s.selectedLocation, [&c] {
    auto& prefs = userPrefsProvider(c);
    // The cell's function refers to the notifier, which must live at least as long as the cell.
    auto cell = std::make_unique<DerivedState<std::string>>(
        [&prefs] { return prefs.prefs().location().toStdString(); });
    cell->watch(prefs);
    return cell;
  });
  return derived.cell();
}

QString appLanguageProvider(AppContainer& c) {
  // Reads the notifier's current preferences, so a language changed during this run counts from
  // the next call on.
  const auto& prefs = userPrefsProvider(c).prefs();
  if (c.overrides().systemLocales) return currentAppLanguage(prefs, c.overrides().systemLocales());
  return currentAppLanguage(prefs);
}

}  // namespace qox::app
