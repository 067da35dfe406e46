/*
 * Picks the tray shell for the platform at compile time and builds the first instance's window
 * around it, handed out as a PrimaryWindow.
 */
#include <memory>

#include "runner/host_window.h"
#include "runner/primary_window.h"
#include "runner/tray_shell.h"

#if defined(_WIN32)
#include "runner/tray_win32_shell.h"
#else
#include "runner/tray_icon_shell.h"
#endif

namespace qox::runner {

std::unique_ptr<TrayShell> makeTrayShell() {
#if defined(_WIN32)
  return makeWin32TrayShell();
#else
  return std::make_unique<TrayIconShell>();
#endif
}

std::unique_ptr<PrimaryWindow> makeHostWindow(core::Scheduler& scheduler) {
  // The window owns the tray shell but only refers to the scheduler, which must outlive it.
  auto window = std::make_unique<HostWindow>(scheduler, makeTrayShell());
  // The program ends when its window is closed for good.
  window->setQuitWhenDestroyed(true);
  return window;
}

}  // namespace qox::runner
