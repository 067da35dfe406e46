#pragma once

#include <memory>

#include "app/container/state.h"

namespace qox::app {

// The platform's request to turn animations off, as a cell that follows the system's setting.
class PlatformAnimations {
 public:
  virtual ~PlatformAnimations() = default;
  virtual const State<bool>& animationsOff() const = 0;
};

// The system's own: on Windows the setting "Show animations in Windows", read again whenever
// the system announces a change of its settings (a Qt application must exist to hear it); on
// Linux animations are never turned off.
std::unique_ptr<PlatformAnimations> systemPlatformAnimations();

}  // namespace qox::app
