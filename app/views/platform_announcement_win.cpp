/*
 * Raises a UI Automation notification through functions fetched from the system library on first
 * use. An announcement checks those functions and its input, gets the window's host provider,
 * copies the text into system strings, raises the event and then frees what it obtained. A failure
 * along the way ends it silently.
 */
#include "app/views/platform_announcement.h"

#include <windows.h>
// After windows.h, which they build on.
#include <oleauto.h>
#include <unknwn.h>

namespace qox::app {

namespace {

// UIAutomationCore's entries, looked up at run time: UiaRaiseNotificationEvent exists from
// Windows 10 1709 on, and an older system simply announces nothing.
using HostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IUnknown**);
using RaiseNotificationEvent = HRESULT(WINAPI*)(IUnknown*, int, int, BSTR, BSTR);

// NotificationKind_ActionCompleted and NotificationProcessing_ImportantMostRecent.
constexpr int kKindActionCompleted = 2;
constexpr int kProcessingImportantMostRecent = 1;

struct Automation {
  HostProviderFromHwnd hostProvider = nullptr;
  RaiseNotificationEvent raise = nullptr;
};

const Automation& automation() {
  // Runs once, on the first call. The module stays loaded because the stored pointers reach into
  // it; a missing library or entry leaves null pointers, which announceOnPlatform tests.
  static const Automation loaded = [] {
    Automation a;
    HMODULE module = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return a;
    a.hostProvider = reinterpret_cast<HostProviderFromHwnd>(
        reinterpret_cast<void*>(GetProcAddress(module, "UiaHostProviderFromHwnd")));
    a.raise = reinterpret_cast<RaiseNotificationEvent>(
        reinterpret_cast<void*>(GetProcAddress(module, "UiaRaiseNotificationEvent")));
    return a;
  }();
  return loaded;
}

}  // namespace

void announceOnPlatform(std::uintptr_t nativeWindow, const std::u16string& text) {
  const Automation& a = automation();
  HWND window = reinterpret_cast<HWND>(nativeWindow);
  if (a.hostProvider == nullptr || a.raise == nullptr || window == nullptr || text.empty()) return;
  IUnknown* provider = nullptr;
  if (FAILED(a.hostProvider(window, &provider)) || provider == nullptr) return;
  // The length is passed explicitly, so the copy does not depend on a terminator; char16_t and
  // OLECHAR are both 16 bits wide here.
  BSTR display = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                   static_cast<UINT>(text.size()));
  BSTR activity = SysAllocString(L"qox-live-region");
  if (display != nullptr && activity != nullptr) {
    a.raise(provider, kKindActionCompleted, kProcessingImportantMostRecent, display, activity);
  }
  // SysFreeString accepts null, so this also holds when one allocation failed.
  SysFreeString(display);
  SysFreeString(activity);
  provider->Release();
}

}  // namespace qox::app
