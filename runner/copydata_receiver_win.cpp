// windows.h must come first.
#include <windows.h>

#include <utility>

#include "runner/copydata_receiver.h"
#include "runner/host_window_class.h"
#include "runner/running_instance.h"

namespace qox::runner {
namespace {

// The window keeps a bare pointer to this object, so the object must stay at one address and
// outlive the window.
class Win32CopyDataReceiver final : public CopyDataReceiver {
 public:
  Win32CopyDataReceiver(OnRecord onRecord, OnForward onForward)
      : _onRecord(std::move(onRecord)), _onForward(std::move(onForward)) {}

  ~Win32CopyDataReceiver() override {
    // This runs while both callbacks still exist, so messages sent during DestroyWindow can still
    // be handled.
    if (_window) DestroyWindow(_window);
  }

  Win32CopyDataReceiver(const Win32CopyDataReceiver&) = delete;
  Win32CopyDataReceiver& operator=(const Win32CopyDataReceiver&) = delete;

  bool open() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &Win32CopyDataReceiver::windowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kHostWindowClassName;
    // The class is not unregistered with the receiver, so a second receiver in the same process
    // finds it already there and goes on.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return false;
    }
    // Top-level (so FindWindowW sees it), without a taskbar button, never visible.
    _window = CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClassName, kHostWindowTitle, WS_POPUP, 0,
                              0, 0, 0, nullptr, nullptr, module, this);
    return _window != nullptr;
  }

 private:
  // Windows calls this without an object. The pointer given to CreateWindowExW arrives with
  // WM_NCCREATE and is kept in the window's user data; a message that comes before it finds no
  // pointer and gets the default handling.
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32CopyDataReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) return self->handle(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The handle is passed in because messages already arrive during CreateWindowExW, before _window
  // is set.
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COPYDATA: {
        const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!record || record->dwData != kLinkCopyDataId) return 0;
        // Refused unread when longer than a link may be.
        if (record->cbData == 0 || record->cbData > kMaxLinkBytes || !record->lpData) return 0;
        // The sender's data is valid only during this call, so _onRecord must copy what it wants
        // to keep. The result is what the sender's SendMessage returns.
        return _onRecord(static_cast<const char*>(record->lpData), record->cbData) ? 1 : 0;
      }
      case WM_WINDOWPOSCHANGING: {
        // A later start shows the window it found: the real one comes forward instead.
        auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
        if (position && (position->flags & SWP_SHOWWINDOW)) {
          // The flag is cleared before Windows applies the change, so this window stays hidden.
          // Changes without the flag pass through untouched.
          position->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
          position->flags |= SWP_NOACTIVATE;
          _onForward();
        }
        return 0;
      }
      case WM_ACTIVATE:
        // SetForegroundWindow on this window passes the activation on.
        if (LOWORD(wParam) != WA_INACTIVE) _onForward();
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  OnRecord _onRecord;
  OnForward _onForward;
  HWND _window = nullptr;
};

}  // namespace

std::unique_ptr<CopyDataReceiver> CopyDataReceiver::create(OnRecord onRecord, OnForward onForward) {
  auto receiver =
      std::make_unique<Win32CopyDataReceiver>(std::move(onRecord), std::move(onForward));
  if (!receiver->open()) return nullptr;
  return receiver;
}

}  // namespace qox::runner
