#include "app/theme/text_scale_setting.h"

#include <windows.h>

namespace qox::app {

double systemTextScaleFactor() {
  DWORD percent = 0;
  DWORD size = sizeof(percent);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Accessibility", L"TextScaleFactor",
                   RRF_RT_REG_DWORD, nullptr, &percent, &size);
  // The setting goes from 100 to 225 percent; anything else is not the setting.
  if (status != ERROR_SUCCESS || percent < 100 || percent > 225) return 1.0;
  return static_cast<double>(percent) / 100.0;
}

}  // namespace qox::app
