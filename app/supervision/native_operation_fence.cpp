/*
 * Hands out the old value while storing the next: from 4, the caller gets 4 and value() becomes 5.
 */
#include "app/supervision/native_operation_fence.h"

namespace qox::app {

std::int64_t NativeOperationFence::advance() {
  const std::int64_t current = _state.get();
  _state.set(current + 1);
  return current;
}

}  // namespace qox::app
