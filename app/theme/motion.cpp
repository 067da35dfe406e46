/*
 * Answers the motion cell by asking `motionOnProvider` with the given container.
 */
#include "app/theme/motion.h"

#include "app/platform/platform_entries.h"

namespace qox::app {

const State<bool>& motionOn(AppContainer& ref) { return motionOnProvider(ref); }

}  // namespace qox::app
