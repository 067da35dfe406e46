#pragma once

#include <string>

namespace qox::helper {

// Windows text helpers shared by the Win32 backends.

// UTF-16 text of the given length as UTF-8.
std::string narrowText(const wchar_t* text, int size);

// The system's text for a Win32 error code, in the helper's style: lower case first, without
// the closing period; "error N" when the system has none.
std::string windowsErrorText(unsigned long error);

}  // namespace qox::helper
