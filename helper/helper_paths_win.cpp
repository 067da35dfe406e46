// windows.h must come first.
#include <windows.h>

#include <string>

#include "helper/helper_paths.h"
#include "helper/win_text.h"

namespace qox::helper {

PipeError ownExecutable(std::string& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return "own executable: " + windowsErrorText(GetLastError());
  // A path that does not fit is cut and the buffer size returned, so n equal to 32768 means
  // truncation; on success n leaves out the NUL, and narrowText gets exactly the path.
  if (n >= buffer.size()) return "own executable: path too long";
  path = narrowText(buffer.data(), static_cast<int>(n));
  return std::nullopt;
}

std::string pipeName() { return "\\\\.\\pipe\\qox-helper"; }

std::string engineProgramName() { return "sing-box.exe"; }

}  // namespace qox::helper
