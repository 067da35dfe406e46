#pragma once

namespace qox::app {

// Whether the system asks for animations to be turned off (Windows: the client-area animation
// setting is off; Linux: never).
bool systemAnimationsOff();
// Whether a native event of the application is the system's announcement that a setting
// changed (Windows: WM_SETTINGCHANGE; Linux: none is).
bool isSettingChangeMessage(const void* nativeMessage);

}  // namespace qox::app
