#include "app/theme/text_scale_setting.h"

namespace qox::app {

// Desktop Linux scales text through the font DPI, which Qt already applies.
double systemTextScaleFactor() { return 1.0; }

}  // namespace qox::app
