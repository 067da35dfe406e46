/*
 * Turns the user's app theme value into a dark or light title bar, keeping that decision apart
 * from the system calls that read and set it.
 */
#include "runner/title_bar_theme.h"

namespace qox::runner {

TitleBarTheme titleBarThemeFor(std::optional<std::uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return TitleBarTheme::Unchanged;
  return *appsUseLightTheme == 0 ? TitleBarTheme::Dark : TitleBarTheme::Light;
}

void applyWindowTheme(std::uintptr_t nativeWindow) {
  const TitleBarTheme theme = titleBarThemeFor(readAppsUseLightTheme());
  // With no setting to follow, the window's attribute is left untouched.
  if (theme == TitleBarTheme::Unchanged) return;
  setDarkTitleBar(nativeWindow, theme == TitleBarTheme::Dark);
}

}  // namespace qox::runner
