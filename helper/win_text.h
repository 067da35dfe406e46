#pragma once

#include <string>
#include <string_view>

namespace qox::helper {

// Windows text helpers shared by the Win32 backends.

// UTF-16 text of the given length as UTF-8.
std::string narrowText(const wchar_t* text, int size);

// UTF-8 as UTF-16, plainly (an empty text for one the system cannot convert).
std::wstring wideText(std::string_view text);

// UTF-8 as UTF-16 for a name handed to a system call; false for a text holding a NUL character,
// which no system call could take, or one the system cannot convert.
bool wideName(std::string_view text, std::wstring& out);

// A security identifier in its string form ("S-1-5-18"); empty for none or one the system cannot
// write out.
std::string sidText(void* sid);

// The system's text for the calling thread's last Win32 error.
std::string lastErrorText();

// The system's text for a Win32 error code, in the helper's style: lower case first, without
// the closing period; "error N" when the system has none.
std::string windowsErrorText(unsigned long error);

}  // namespace qox::helper
