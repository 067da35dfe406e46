// windows.h must come first.
#include <windows.h>

#include <algorithm>
#include <string>

#include "helper/installer_copy.h"
#include "helper/win_text.h"

namespace qox::helper::installerFiles {

namespace {

HANDLE handleOf(NativeHandle file) { return reinterpret_cast<HANDLE>(file); }

std::string badPath() { return windowsErrorText(ERROR_INVALID_PARAMETER); }

UpdateError opened(HANDLE handle, OwnedHandle& file) {
  if (handle == INVALID_HANDLE_VALUE) return lastErrorText();
  file.reset(reinterpret_cast<NativeHandle>(handle));
  return std::nullopt;
}

}  // namespace

UpdateError removeFile(const std::string& path) {
  std::wstring name;
  if (!wideName(path, name)) return badPath();
  if (DeleteFileW(name.c_str())) return std::nullopt;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return windowsErrorText(error);
}

UpdateError createExclusive(const std::string& path, OwnedHandle& file) {
  std::wstring name;
  if (!wideName(path, name)) return badPath();
  // CREATE_NEW: fails when anything of that name exists, a link included. No security
  // attributes: the copy takes the protected access list of the updates folder. Not shared
  // while it is written.
  return opened(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr),
                file);
}

UpdateError openForReading(const std::string& path, OwnedHandle& file) {
  std::wstring name;
  if (!wideName(path, name)) return badPath();
  // Sharing read only: while the copy is held, nobody may write, rename or delete it.
  return opened(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr),
                file);
}

UpdateError readSome(NativeHandle file, char* buffer, std::size_t size, std::size_t& got) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  DWORD n = 0;
  if (!ReadFile(handleOf(file), buffer, want, &n, nullptr)) return lastErrorText();
  got = n;
  return std::nullopt;
}

UpdateError writeAll(NativeHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(handleOf(file), data, chunk, &n, nullptr)) return lastErrorText();
    data += n;
    size -= n;
  }
  return std::nullopt;
}

UpdateError closeFile(OwnedHandle& file) {
  const NativeHandle handle = file.release();
  if (handle != invalidHandle && !CloseHandle(handleOf(handle))) return lastErrorText();
  return std::nullopt;
}

}  // namespace qox::helper::installerFiles
