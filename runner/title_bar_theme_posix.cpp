#include "runner/title_bar_theme.h"

namespace qox::runner {

// The window manager draws the title bar here; there is no app theme to follow.
std::optional<std::uint32_t> readAppsUseLightTheme() { return std::nullopt; }

void setDarkTitleBar(std::uintptr_t, bool) {}

}  // namespace qox::runner
