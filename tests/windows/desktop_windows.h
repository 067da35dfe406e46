#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What the tests of the runner's windows share: finding a process's top-level windows as a user
// sees them, and reading and closing a message box the way a user does.
namespace qox::testing::win {

// The top-level windows of the process (every thread), in Z order.
std::vector<HWND> topWindowsOf(DWORD pid);

std::wstring classOf(HWND window);
std::wstring titleOf(HWND window);

// The first top-level window of the process that the predicate accepts within the time;
// nullptr when none did.
HWND waitForTopWindow(DWORD pid, const std::function<bool(HWND)>& accept,
                      std::chrono::milliseconds timeout);

// QOX.exe's main window as the user sees it: visible, titled "QOX", neither the hidden window
// by which later starts find it nor a box; nullptr when the process showed none within the time.
HWND waitForQoxWindow(DWORD pid, std::chrono::milliseconds timeout);

// A message box as the user sees it.
struct MessageBoxView {
  std::wstring caption;
  std::wstring text;
  // The icon the box shows (STM_GETICON of its icon control); nullptr when it shows none.
  HICON icon = nullptr;
  // Control id and label of each button, in the box's order.
  std::vector<std::pair<int, std::wstring>> buttons;
};

// A visible dialog-class window of the process captioned `caption`, such as a message box;
// nullptr when none showed within the time.
HWND waitForMessageBox(DWORD pid, const std::wstring& caption, std::chrono::milliseconds timeout);

MessageBoxView readMessageBox(HWND box);

// Clicks the box's OK button (BM_CLICK, as a mouse click does); false when it has none.
bool clickOk(HWND box);

}  // namespace qox::testing::win
