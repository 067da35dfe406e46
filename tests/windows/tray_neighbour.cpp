// Another program's icon in the notification area, held until the program is ended: the tray
// test keeps it beside its own, as a tray usually holds several.
#include <windows.h>

#include <shellapi.h>

int main() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"qox-tray-neighbour";
  RegisterClassW(&windowClass);
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof record;
  record.hWnd = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  record.uID = 7;
  record.uFlags = NIF_ICON | NIF_TIP;
  record.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  lstrcpynW(record.szTip, L"neighbour", 128);
  if (!Shell_NotifyIconW(NIM_ADD, &record)) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
