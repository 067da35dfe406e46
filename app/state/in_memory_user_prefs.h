#pragma once

#include "app/state/user_prefs_access.h"

namespace qox::app {

// Preferences held in memory only, starting from the preferences read at start. The container
// uses it until the preferences notifier that writes through the preferences store takes its
// place.
class InMemoryUserPrefs final : public UserPrefsAccess {
 public:
  explicit InMemoryUserPrefs(core::UserPrefs initial);

  State<core::UserPrefs>& prefs() override { return _prefs; }
  QCoro::Task<> setLocation(QString tag) override;

 private:
  State<core::UserPrefs> _prefs;
};

}  // namespace qox::app
