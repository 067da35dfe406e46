// windows.h must come first.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper/file_confinement.h"
#include "helper/native_handle_win.h"
#include "helper/win_text.h"

namespace qox::helper::confinement {

namespace {

bool wide(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return true;
}

// The handle's own path in the Win32 form: "\\?\C:\..." as "C:\...", "\\?\UNC\s\x" as
// "\\s\x".
CallerError pathOfHandle(HANDLE file, std::string& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return lastErrorText();
  if (n >= buffer.size()) return "path too long";
  buffer.resize(n);
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
    buffer = buffer.substr(4);
  }
  path = narrowText(buffer.data(), static_cast<int>(buffer.size()));
  return std::nullopt;
}

}  // namespace

CallerError resolveLinks(std::string_view path, std::string& resolved) {
  std::wstring name;
  if (!wide(path, name)) return "the path is not UTF-8";
  // The folder opened as what its name leads to: every link (and mount point) on the way is
  // followed, and the handle's own path is the resolved one.
  const HANDLE folder = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return lastErrorText();
  const CallerError error = pathOfHandle(folder, resolved);
  CloseHandle(folder);
  return error;
}

CallerError openBeneath(std::string_view folder, std::string_view path, OwnedHandle& file) {
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      (folder.back() != '\\' && path[folder.size()] != '\\')) {
    return "the path does not lie inside " + std::string(folder);
  }
  // Each folder from the profile down is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), must
  // be a folder and no reparse point, and stays open without FILE_SHARE_DELETE until the file
  // is open: while held, it cannot be renamed, deleted or swapped for a link.
  std::vector<OwnedHandle> held;
  std::size_t end = folder.size();
  for (;;) {
    const std::string prefix(path.substr(0, end));
    std::wstring name;
    if (!wide(prefix, name)) return "the path is not UTF-8";
    const HANDLE handle = CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastErrorText();
    held.emplace_back(reinterpret_cast<NativeHandle>(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return lastErrorText();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return "a folder on the path is not a folder";
    }
    const std::size_t next = path.find('\\', end + 1);
    if (next == std::string_view::npos) break;
    end = next;
  }
  std::wstring name;
  if (!wide(path, name)) return "the path is not UTF-8";
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself and refused by the caller.
  // Sharing read only: nobody writes or deletes the file while it is open.
  // SECURITY_IDENTIFICATION: a pipe server behind the name may only identify the helper,
  // never act as it.
  const HANDLE opened =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION |
                      FILE_ATTRIBUTE_NORMAL,
                  nullptr);
  if (opened == INVALID_HANDLE_VALUE) return lastErrorText();
  file.reset(reinterpret_cast<NativeHandle>(opened));
  return std::nullopt;
}

CallerError finalPath(NativeHandle file, std::string& path) {
  return pathOfHandle(handleOf(file), path);
}

bool isDiskFile(NativeHandle file) { return GetFileType(handleOf(file)) == FILE_TYPE_DISK; }

CallerError fileFacts(NativeHandle file, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handleOf(file), &info)) return lastErrorText();
  facts.diskFile = true;
  facts.directoryOrLink =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::nullopt;
}

CallerError fileOwner(NativeHandle file, std::string& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      &owner, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return windowsErrorText(error);
  sid = sidText(owner);  // empty when the file has no owner
  LocalFree(descriptor);
  return std::nullopt;
}

std::string administratorsSid() {
  std::vector<unsigned char> buffer(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer.data(), &size)) return {};
  return sidText(buffer.data());
}

CallerError readAtMost(NativeHandle file, std::uint64_t limit, std::string& content) {
  content.assign(static_cast<std::size_t>(limit), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - got, 1 << 20));
    DWORD n = 0;
    if (!ReadFile(handleOf(file), content.data() + got, chunk, &n, nullptr)) {
      content.clear();
      return lastErrorText();
    }
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  return std::nullopt;
}

}  // namespace qox::helper::confinement
