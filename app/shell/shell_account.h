#pragma once

#include <qcoro/qcorotask.h>

namespace qox::app {

// What the app shell uses of the account controller when the app comes back to the
// foreground. Both operations report their outcome only through the account state; the shell
// starts them and does not wait.
class ShellAccount {
 public:
  virtual ~ShellAccount();

  // An account deletion was requested and is not yet confirmed.
  virtual bool deletionPending() const = 0;
  // Reads the session from the account service again and binds its key again.
  virtual QCoro::Task<> refresh() = 0;
  // Checks a pending account deletion by its receipt.
  virtual QCoro::Task<> checkDeletion() = 0;
};

}  // namespace qox::app
