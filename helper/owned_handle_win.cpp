// windows.h must come first.
#include <windows.h>

#include "helper/owned_handle.h"

namespace qox::helper {

void OwnedHandle::reset(NativeHandle handle) {
  if (_handle != invalidHandle && _handle != 0) CloseHandle(reinterpret_cast<HANDLE>(_handle));
  _handle = handle;
}

}  // namespace qox::helper
