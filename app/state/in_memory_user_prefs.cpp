/*
 * Keeps the preferences in one state cell and changes the location by setting a changed copy;
 * nothing is written.
 */
#include "app/state/in_memory_user_prefs.h"

#include <utility>

namespace qox::app {

InMemoryUserPrefs::InMemoryUserPrefs(core::UserPrefs initial) : _prefs(std::move(initial)) {}

QCoro::Task<> InMemoryUserPrefs::setLocation(QString tag) {
  core::UserPrefs::Changes changes;
  changes.location = std::move(tag);
  _prefs.set(_prefs.get().copyWith(changes));
  co_return;
}

}  // namespace qox::app
