#pragma once

#include <QPalette>

namespace qox::app {

// The app's one theme, used for both the light and the dark system mode: a dark colour scheme.
// The shell applies it to the root view on every build.
QPalette qoxTheme();

}  // namespace qox::app
