/*
 * Reads the client-area animation setting and recognises the message that announces a settings
 * change.
 */
#include "app/platform/animation_setting.h"

#include <windows.h>

namespace qox::app {

bool systemAnimationsOff() {
  BOOL enabled = TRUE;
  // A failed query counts as animations left on.
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0)) return false;
  return enabled == FALSE;
}

bool isSettingChangeMessage(const void* nativeMessage) {
  const MSG* message = static_cast<const MSG*>(nativeMessage);
  return message != nullptr && message->message == WM_SETTINGCHANGE;
}

}  // namespace qox::app
