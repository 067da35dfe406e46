#pragma once
// app/startup: the start-up phases and the reconnect-after-update marker.

#include "core/runtime/time.h"

namespace qox::app {

class AppContainer;
class StartupNotifier;

// The start-up phases (made in phase prefs).
StartupNotifier& startupProvider(AppContainer& c);
core::Duration manifestRefreshTimeoutProvider(AppContainer& c);

}  // namespace qox::app
