#pragma once

#include <fontconfig/fontconfig.h>

namespace qox::app {

// The system's font configuration with its fonts, loaded as useSystemFontConfiguration loads it
// (the caller owns it), or null where fontconfig is to start on its own.
FcConfig* loadSystemFontConfiguration();

}  // namespace qox::app
