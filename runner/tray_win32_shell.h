#pragma once

#include <memory>

#include "runner/tray_shell.h"

namespace qox::runner {

// The notification area through Shell_NotifyIconW, with a hidden window of its own for the
// icon's messages.
std::unique_ptr<TrayShell> makeWin32TrayShell();

}  // namespace qox::runner
