/*
 * Gives fixed answers: animations stay on and no event announces a change.
 */
#include "app/platform/animation_setting.h"

namespace qox::app {

bool systemAnimationsOff() { return false; }

bool isSettingChangeMessage(const void*) { return false; }

}  // namespace qox::app
