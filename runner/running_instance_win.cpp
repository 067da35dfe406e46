// windows.h must come first.
#include <windows.h>

#include "runner/host_window_class.h"
#include "runner/running_instance.h"

namespace qox::runner {
namespace {

// The first instance's main window, found by its class and title in this session.
class WindowRunningInstance final : public RunningInstance {
 public:
  bool find() override {
    // FindWindowW also finds hidden top-level windows, so one that was closed to the tray is still
    // reached. A miss sets the handle back to null.
    _window = FindWindowW(kHostWindowClassName, kHostWindowTitle);
    return _window != nullptr;
  }

  HandoverOutcome sendLink(const std::string& record, std::chrono::milliseconds timeout) override {
    COPYDATASTRUCT data{};
    data.dwData = kLinkCopyDataId;
    data.cbData = static_cast<DWORD>(record.size());
    // The cast only satisfies the structure's type; a WM_COPYDATA receiver must treat the data as
    // read-only and copy what it keeps, as the pointer holds only during the call.
    data.lpData = const_cast<char*>(record.data());
    DWORD_PTR result = 0;
    const LRESULT sent = SendMessageTimeoutW(
        _window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK | SMTO_ABORTIFHUNG,
        static_cast<UINT>(timeout.count()), &result);
    // Zero means the send failed or timed out, and result is then no answer, so this check must
    // come before the one on result.
    if (sent == 0) return HandoverOutcome::NotResponding;
    return result == 1 ? HandoverOutcome::Taken : HandoverOutcome::NotTaken;
  }

  void bringForward(std::chrono::milliseconds) override {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    int show = SW_SHOWNORMAL;
    if (GetWindowPlacement(_window, &placement)) {
      // Showing a maximised window with SW_SHOWNORMAL would shrink it, so its state is kept. If
      // the placement cannot be read, SW_SHOWNORMAL stands.
      if (placement.showCmd == SW_SHOWMAXIMIZED) show = SW_SHOWMAXIMIZED;
      if (placement.showCmd == SW_SHOWMINIMIZED) show = SW_RESTORE;
    }
    ShowWindow(_window, show);
    SetForegroundWindow(_window);
  }

 private:
  HWND _window = nullptr;
};

}  // namespace

std::unique_ptr<RunningInstance> MakeRunningInstance(const std::u16string&) {
  return std::make_unique<WindowRunningInstance>();
}

}  // namespace qox::runner
