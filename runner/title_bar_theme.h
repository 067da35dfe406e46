#pragma once

#include <cstdint>
#include <optional>

namespace qox::runner {

// How a window's title bar follows the user's light or dark app theme.
enum class TitleBarTheme {
  // The system draws the title bar as it likes (no theme setting, or none readable).
  Unchanged,
  Light,
  Dark,
};

// The title bar for the user's "AppsUseLightTheme" value: dark exactly when it is 0.
TitleBarTheme titleBarThemeFor(std::optional<std::uint32_t> appsUseLightTheme);

// Reads the user's app theme and sets the native window's title bar to match.
void applyWindowTheme(std::uintptr_t nativeWindow);

// System backends: the user's "AppsUseLightTheme" value when the system has one, and setting
// a native window's title bar dark or light.
std::optional<std::uint32_t> readAppsUseLightTheme();
void setDarkTitleBar(std::uintptr_t nativeWindow, bool dark);

}  // namespace qox::runner
