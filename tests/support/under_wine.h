#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qox::testing {

// Whether this Windows program runs under Wine (whose ntdll exports wine_get_version): there a
// test run is a user of its own (a Wine prefix made for the run), whose folders a test may empty.
inline bool underWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace qox::testing
