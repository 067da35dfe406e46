// windows.h must come first.
#include <windows.h>

#include <dwmapi.h>

#include "runner/title_bar_theme.h"

namespace qox::runner {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kUseImmersiveDarkMode = 20;

}  // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The type flag makes the call fail for a value that is not a DWORD, so wrongly typed data ends
  // as nullopt, just like a missing value.
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void setDarkTitleBar(std::uintptr_t nativeWindow, bool dark) {
  // The attribute is a four-byte BOOL, not a one-byte C++ bool, and the size passed below must
  // match it.
  const BOOL value = dark ? TRUE : FALSE;
  DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), kUseImmersiveDarkMode, &value,
                        sizeof(value));
}

}  // namespace qox::runner
