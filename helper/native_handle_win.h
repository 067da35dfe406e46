#pragma once

// windows.h must come first.
#include <windows.h>

#include "helper/owned_handle.h"

namespace qox::helper {

// The Win32 handle a native handle holds.
inline HANDLE handleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace qox::helper
