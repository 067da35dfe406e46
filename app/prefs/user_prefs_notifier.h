#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/container/state.h"
#include "app/prefs/prefs_store.h"
#include "core/prefs/user_prefs.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"

namespace qox::app {

// The user's preferences in memory, written through to the preferences store. Each operation
// changes the state at once (every watcher sees it), then writes the whole record and
// completes when that write has finished or failed; a failed write is only printed and the
// new state stays for this run. Writes never overlap and go out in order: changes made while a
// write runs are carried by the one next write (the newest state), so the store ends with the
// newest choice. Lives for the whole run; it must outlive its operations.
class UserPrefsNotifier {
 public:
  UserPrefsNotifier(core::Scheduler& scheduler, PrefsStore& store, core::UserPrefs initial);
  UserPrefsNotifier(const UserPrefsNotifier&) = delete;
  UserPrefsNotifier& operator=(const UserPrefsNotifier&) = delete;

  const State<core::UserPrefs>& state() const { return _state; }
  const core::UserPrefs& prefs() const { return _state.get(); }
  [[nodiscard]] core::Subscription listen(State<core::UserPrefs>::Listener listener,
                                          bool now = false) {
    return _state.listen(std::move(listener), now);
  }

  // An empty tag or code keeps the current value.
  QCoro::Task<> setLocation(QString tag);
  QCoro::Task<> setLanguage(QString code);
  QCoro::Task<> setRuDirect(bool value);
  QCoro::Task<> toggleFavorite(QString id);
  QCoro::Task<> acceptDataConsent();

 private:
  struct Waiter {
    std::uint64_t ticket;
    // Set to true when this waiter is to write next, false when a write covered its change.
    std::shared_ptr<core::OneShot<bool>> turn;
  };

  QCoro::Task<> _save(core::UserPrefs prefs);

  core::Scheduler& _scheduler;
  PrefsStore& _store;
  State<core::UserPrefs> _state;
  std::uint64_t _requested = 0;
  bool _writing = false;
  std::deque<Waiter> _waiting;
};

}  // namespace qox::app
