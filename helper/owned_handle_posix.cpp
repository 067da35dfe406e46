/*
 * Closes the descriptor held, if any, before storing the new one.
 */
#include <unistd.h>

#include "helper/owned_handle.h"

namespace qox::helper {

void OwnedHandle::reset(NativeHandle handle) {
  if (_handle != invalidHandle) ::close(static_cast<int>(_handle));
  _handle = handle;
}

}  // namespace qox::helper
