#pragma once

#include <cstdint>
#include <string>

namespace qox::app {

// Asks the platform's screen reader to read the text now, on behalf of the native window
// (Windows: a UI Automation notification raised on the window's host provider). Does nothing
// where the platform has no such request, or when it fails.
void announceOnPlatform(std::uintptr_t nativeWindow, const std::u16string& text);

}  // namespace qox::app
