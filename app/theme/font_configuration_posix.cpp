#include "app/theme/font_configuration.h"

#include <cstdlib>

#include "app/theme/font_configuration_posix.h"

namespace qox::app {

FcConfig* loadSystemFontConfiguration() {
  if (std::getenv("FONTCONFIG_SYSROOT") != nullptr || std::getenv("FC_DEBUG") != nullptr) {
    return nullptr;
  }
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return nullptr;
  // No file name: the one fontconfig itself would read, with everything it includes.
  if (FcConfigParseAndLoad(config, nullptr, FcTrue) == FcFalse ||
      FcConfigBuildFonts(config) == FcFalse) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

void useSystemFontConfiguration() {
  FcConfig* config = loadSystemFontConfiguration();
  if (config == nullptr) return;
  // Since fontconfig 2.12 the current configuration takes a reference of its own; before, it
  // took over the caller's.
  if (FcConfigSetCurrent(config) == FcFalse || FcGetVersion() >= 21200) FcConfigDestroy(config);
}

}  // namespace qox::app
