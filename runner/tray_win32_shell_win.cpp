// windows.h must come first.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <utility>

#include "runner/tray_win32_shell.h"

namespace qox::runner {
namespace {

// Numbers from WM_APP up are reserved for applications, so the icon's callback cannot collide with
// a system message.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;
// Must not be 0, which TrackPopupMenu returns when nothing was chosen.
constexpr UINT kTurnOffCommand = 1;
constexpr WORD kAppIconResourceId = 101;
constexpr wchar_t kWindowClassName[] = L"QOXTrayNoticeWindow";

// Copies at most N - 1 units and always terminates the field, so the 64-unit szInfoTitle holds 63,
// the limit TrayNotice cuts to. Windows wchar_t is 16 bits wide, so the UTF-16 units pass
// unchanged.
template <std::size_t N>
void copyField(wchar_t (&field)[N], const std::u16string& text) {
  const std::wstring wide(text.begin(), text.end());
  lstrcpynW(field, wide.c_str(), static_cast<int>(N));
}

// Owns a hidden window and the icon tied to it. The system sends the icon's mouse activity to that
// window as kTrayCallbackMessage; windowProc finds the object through the window's user data, and
// onCallback turns the message into a tray event. The window belongs to the thread that constructs
// the object, so that thread must run a message loop for events to arrive.
class TrayWin32Shell final : public TrayShell {
 public:
  TrayWin32Shell() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &TrayWin32Shell::windowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kWindowClassName;
    // For a second object the class already exists and this call fails, but creating the window
    // still works with the registered class.
    RegisterClassW(&windowClass);
    // A plain hidden pop-up rather than a message-only window: the menu needs a window that
    // can come to the foreground.
    _window = CreateWindowExW(0, kWindowClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              module, this);
  }

  ~TrayWin32Shell() override {
    // The icon goes before its window, because the system identifies it by window handle and ID.
    remove();
    if (_window) DestroyWindow(_window);
  }

  TrayWin32Shell(const TrayWin32Shell&) = delete;
  TrayWin32Shell& operator=(const TrayWin32Shell&) = delete;

  bool add(const TrayTexts& texts) override {
    if (!_window) return false;
    fill(texts);
    _added = Shell_NotifyIconW(NIM_ADD, &_record) != FALSE;
    return _added;
  }

  bool modify(const TrayTexts& texts) override {
    if (!_window || !_added) return false;
    fill(texts);
    return Shell_NotifyIconW(NIM_MODIFY, &_record) != FALSE;
  }

  void remove() override {
    if (!_added) return;
    // From here on onCallback ignores messages for the icon that are still queued.
    _added = false;
    Shell_NotifyIconW(NIM_DELETE, &_record);
  }

  void setEventHandler(EventHandler handler) override { _handler = std::move(handler); }

 private:
  void fill(const TrayTexts& texts) {
    // The record is rebuilt whole for each change and kept afterwards, since remove passes it
    // again to name the icon to delete.
    _record = NOTIFYICONDATAW{};
    _record.cbSize = sizeof(NOTIFYICONDATAW);
    _record.hWnd = _window;
    _record.uID = kTrayIconId;
    // The flags say which fields count; NIF_INFO is among them, so each add or modify shows the
    // balloon again.
    _record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    _record.uCallbackMessage = kTrayCallbackMessage;
    // LoadIconW returns shared icons, so loading one on each fill leaves nothing to destroy.
    _record.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResourceId));
    if (!_record.hIcon) _record.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    copyField(_record.szTip, texts.tooltip);
    copyField(_record.szInfoTitle, texts.balloonTitle);
    copyField(_record.szInfo, texts.balloonBody);
    _record.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
    _menuLabel.assign(texts.menuLabel.begin(), texts.menuLabel.end());
  }

  void emitEvent(TrayEvent event) {
    if (_handler) _handler(event);
  }

  // Builds the menu anew each time, so it carries the label of the latest texts, and blocks until
  // the user chooses or dismisses it. Messages are still dispatched meanwhile, so other window
  // code can run inside this call.
  bool chooseFromMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu) return false;
    AppendMenuW(menu, MF_STRING, kTurnOffCommand, _menuLabel.c_str());
    POINT cursor = {0, 0};
    if (!GetCursorPos(&cursor)) cursor = POINT{0, 0};
    // The menu closes when the user clicks elsewhere only while its owner is in front.
    SetForegroundWindow(_window);
    // TPM_RETURNCMD makes this return the chosen command ID instead of a success flag, and
    // TPM_NONOTIFY suppresses the menu's notification messages to the window.
    const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                       cursor.x, cursor.y, 0, _window, nullptr);
    // The usual companion of SetForegroundWindow for tray menus: without this empty message, the
    // next menu may close as soon as it opens.
    PostMessageW(_window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return chosen == static_cast<BOOL>(kTurnOffCommand);
  }

  void onCallback(LPARAM lParam) {
    if (!_added) return;
    // No newer icon version is requested here, so lParam carries the mouse or balloon message
    // itself.
    switch (LOWORD(lParam)) {
      case WM_LBUTTONUP:
      case NIN_BALLOONUSERCLICK:
        emitEvent(TrayEvent::Activated);
        break;
      case WM_RBUTTONUP:
        if (chooseFromMenu()) emitEvent(TrayEvent::MenuChosen);
        break;
      default:
        break;
    }
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The this pointer given to CreateWindowExW arrives here and is stored for later messages.
    // Windows can send a message even before this one, when the user data is still 0, hence the
    // null check below.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<TrayWin32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kTrayCallbackMessage) {
      self->onCallback(lParam);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND _window = nullptr;
  NOTIFYICONDATAW _record = {};
  bool _added = false;
  std::wstring _menuLabel;
  EventHandler _handler;
};

}  // namespace

std::unique_ptr<TrayShell> makeWin32TrayShell() { return std::make_unique<TrayWin32Shell>(); }

}  // namespace qox::runner
