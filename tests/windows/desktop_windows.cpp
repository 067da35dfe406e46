/*
 * Finds a process's windows by enumerating the desktop and filtering on process id, class, title
 * and visibility. The polling loop is in waitForTopWindow, which takes a fresh list of windows
 * each round; the waits for the QOX window and for a message box only supply its predicate. A box
 * found that way can be handed to readMessageBox and clickOk. Nothing is kept between calls, so a
 * handle can go stale once its window closes.
 */
#include "tests/windows/desktop_windows.h"

#include <utility>

namespace qox::testing::win {

namespace {

struct Collect {
  DWORD pid;
  std::vector<HWND> windows;
};

BOOL CALLBACK collectTop(HWND window, LPARAM context) {
  auto* collect = reinterpret_cast<Collect*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == collect->pid) collect->windows.push_back(window);
  return TRUE;
}

BOOL CALLBACK collectChild(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

// The dialog class of message boxes and other dialogs.
constexpr wchar_t kDialogClass[] = L"#32770";

}  // namespace

std::vector<HWND> topWindowsOf(DWORD pid) {
  Collect collect{pid, {}};
  EnumWindows(collectTop, reinterpret_cast<LPARAM>(&collect));
  return collect.windows;
}

std::wstring classOf(HWND window) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(window, name, 256);
  return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring titleOf(HWND window) {
  // One unit more than the length, for the null that GetWindowTextW writes: "QOX" gives a buffer
  // of 4 and n = 3, and the resize then drops the null.
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  const int n = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
  title.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return title;
}

HWND waitForTopWindow(DWORD pid, const std::function<bool(HWND)>& accept,
                      std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The clock is checked after a pass, so even a zero timeout looks at the windows once.
  do {
    for (HWND window : topWindowsOf(pid)) {
      if (accept(window)) return window;
    }
    Sleep(20);
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

HWND waitForQoxWindow(DWORD pid, std::chrono::milliseconds timeout) {
  return waitForTopWindow(
      pid,
      [](HWND window) {
        const std::wstring kind = classOf(window);
        return IsWindowVisible(window) && titleOf(window) == L"QOX" && kind != L"QOX.HostWindow" &&
               kind != kDialogClass;
      },
      timeout);
}

HWND waitForMessageBox(DWORD pid, const std::wstring& caption, std::chrono::milliseconds timeout) {
  return waitForTopWindow(
      pid,
      [&](HWND window) {
        return IsWindowVisible(window) && classOf(window) == kDialogClass &&
               titleOf(window) == caption;
      },
      timeout);
}

MessageBoxView readMessageBox(HWND box) {
  MessageBoxView view;
  view.caption = titleOf(box);
  std::vector<HWND> children;
  EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    const std::wstring kind = classOf(child);
    if (kind == L"Button") {
      view.buttons.emplace_back(GetDlgCtrlID(child), titleOf(child));
    } else if (kind == L"Static") {
      // The type bits hold a number rather than separate flags, so they are masked out and
      // compared whole.
      if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        view.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      } else if (const std::wstring text = titleOf(child); text.size() > view.text.size()) {
        view.text = text;
      }
    }
  }
  return view;
}

bool clickOk(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (ok == nullptr) return false;
  // SendMessageW returns only after the button has handled the click; true means the button was
  // there, not that the box has closed.
  SendMessageW(ok, BM_CLICK, 0, 0);
  return true;
}

}  // namespace qox::testing::win
