#pragma once

namespace qox::runner {

// The window class of the first instance's main window, by which a later start of the same
// user finds it (with the title "QOX").
inline constexpr wchar_t kHostWindowClassName[] = L"QOX.HostWindow";
inline constexpr wchar_t kHostWindowTitle[] = L"QOX";

}  // namespace qox::runner
