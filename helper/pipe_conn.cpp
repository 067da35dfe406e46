/*
 * Moves the callback out under the lock, then runs it unlocked, so it may take its time.
 */
#include "helper/pipe_conn.h"

namespace qox::helper {

void pipeConn::releaseInstance() {
  std::function<void()> ended;
  {
    const std::lock_guard lock(_mu);
    ended = std::move(_onClose);
    _onClose = nullptr;
  }
  if (ended) ended();
}

}  // namespace qox::helper
