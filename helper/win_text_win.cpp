// windows.h must come first.
#include <windows.h>
#include <sddl.h>

#include "helper/win_text.h"

namespace qox::helper {

// The first conversion only measures, the second fills. The explicit length means no terminator is
// counted or written: one L'é' gives two bytes. The guard also keeps out -1, which the system
// would take as "up to the terminator".
std::string narrowText(const wchar_t* text, int size) {
  if (size <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wideText(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// Unlike wideText, this tells an empty text (true) from a failed conversion (false). out is empty
// after each false.
bool wideName(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.empty()) return true;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return true;
}

std::string sidText(void* sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = narrowText(text, static_cast<int>(wcslen(text)));
  // The system allocated the string, so it is released with LocalFree, after the copy is made.
  LocalFree(text);
  return out;
}

// Call it right after the failed call, since a later system call may replace the error.
std::string lastErrorText() { return windowsErrorText(GetLastError()); }

std::string windowsErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address in the pointer passed. Inserts are
  // ignored because no arguments are given for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrowText(buffer, static_cast<int>(n)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a period and a line break: "Access is denied.\r\n" becomes
  // "access is denied" after this loop and the lowering below.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  // Only ASCII capitals are lowered, so the first byte of a longer UTF-8 character stays intact.
  if (text.front() >= 'A' && text.front() <= 'Z') {
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  }
  return text;
}

}  // namespace qox::helper
