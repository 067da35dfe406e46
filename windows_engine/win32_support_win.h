#pragma once

// windows.h must come first.
#include <windows.h>

#include <memory>
#include <string>

namespace qox::core {

// UTF-8 as UTF-16 for a Win32 call (an empty text for one the system cannot convert).
inline std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

// An owned Win32 handle, closed with the object (none and INVALID_HANDLE_VALUE are not closed).
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace qox::core
