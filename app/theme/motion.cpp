#include "app/theme/motion.h"

#include "app/container/app_container.h"

namespace qox::app {

const State<bool>& motionOn(AppContainer& ref) { return ref.motionOnProvider(); }

}  // namespace qox::app
