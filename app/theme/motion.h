#pragma once

#include "app/container/state.h"

namespace qox::app {

class AppContainer;

// The one rule for whether a screen animates: true when the build allows motion
// (motionEnabledProvider) and the platform does not ask for animations to be turned off. A
// screen listens to the cell to rebuild when either fact changes, and hands it to its
// AnimationControllers, which follow it by themselves.
const State<bool>& motionOn(AppContainer& ref);

}  // namespace qox::app
