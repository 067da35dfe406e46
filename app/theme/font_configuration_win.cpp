#include "app/theme/font_configuration.h"

namespace qox::app {

// Qt reads Windows' fonts through DirectWrite: there is no configuration to load.
void useSystemFontConfiguration() {}

}  // namespace qox::app
