#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/state/state.h"
#include "core/prefs/user_prefs.h"

namespace qox::app {

// What the tunnel logic needs of the preferences notifier: the preferences as a cell (updated
// in memory before anything is written) and the one change it makes, which completes when the
// write has finished or failed and never raises.
class UserPrefsAccess {
 public:
  virtual ~UserPrefsAccess() = default;

  virtual State<core::UserPrefs>& prefs() = 0;
  virtual QCoro::Task<> setLocation(QString tag) = 0;
};

}  // namespace qox::app
