// windows.h must come first.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <utility>

#include "helper/protected_file.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

std::string ownerOf(HANDLE file, DirError& error) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    error = windowsErrorText(result);
    return {};
  }
  std::string sid;
  wchar_t* text = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
    sid = narrowText(text, static_cast<int>(wcslen(text)));
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sid;
}

// The handle as a C runtime descriptor (which the engine's start takes as its output); the
// descriptor owns the handle from then on. -1 (and the handle closed) on failure.
int descriptorOf(HANDLE file) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

ProtectedFile::ProtectedFile(ProtectedFile&& other) noexcept
    : _fd(std::exchange(other._fd, -1)), _path(std::move(other._path)) {}

ProtectedFile& ProtectedFile::operator=(ProtectedFile&& other) noexcept {
  if (this != &other) {
    close();
    _fd = std::exchange(other._fd, -1);
    _path = std::move(other._path);
  }
  return *this;
}

ProtectedFile::~ProtectedFile() { close(); }

void ProtectedFile::close() {
  if (_fd >= 0) _close(_fd);
  _fd = -1;
}

DirError ProtectedFile::openLog(std::string_view path, const std::vector<DirOwner>& owners,
                                ProtectedFile& file) {
  const std::string name(path);
  std::wstring widePath;
  if (!wideName(path, widePath))
    return "open " + name + ": " + windowsErrorText(ERROR_INVALID_NAME);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted under the name is opened as itself and
  // refused below, never followed. No security attributes: a new log takes the protected
  // access list of its folder. Others may read the log while it is open, nobody may delete it.
  const HANDLE handle = CreateFileW(
      widePath.c_str(),
      FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
      FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "open " + name + ": " + lastErrorText();
  const int fd = descriptorOf(handle);
  if (fd < 0) return "open " + name + ": " + windowsErrorText(ERROR_TOO_MANY_OPEN_FILES);
  ProtectedFile opened(fd, name);
  if (GetFileType(handle) != FILE_TYPE_DISK) return name + " is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return "inspect " + name + ": " + lastErrorText();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return name + " is not a regular file";
  }
  if (info.nNumberOfLinks != 1) return name + " has more than one link";
  DirError ownerError;
  const std::string owner = ownerOf(handle, ownerError);
  if (ownerError) return "inspect " + name + ": " + *ownerError;
  if (owner.empty() || std::find(owners.begin(), owners.end(), owner) == owners.end()) {
    return name + " has an untrusted owner";
  }
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(handle, end, nullptr, FILE_END)) {
    return "open " + name + ": " + lastErrorText();
  }
  file = std::move(opened);
  return std::nullopt;
}

DirError ProtectedFile::createFresh(std::string_view path, ProtectedFile& file) {
  const std::string name(path);
  std::wstring widePath;
  if (!wideName(path, widePath))
    return "create " + name + ": " + windowsErrorText(ERROR_INVALID_NAME);
  // Deleting a link deletes the link itself, never what it points to.
  if (!DeleteFileW(widePath.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return "remove " + name + ": " + windowsErrorText(error);
    }
  }
  // CREATE_NEW: fails when anything has taken the name since. Not shared while it is written.
  const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "create " + name + ": " + lastErrorText();
  const int fd = descriptorOf(handle);
  if (fd < 0) return "create " + name + ": " + windowsErrorText(ERROR_TOO_MANY_OPEN_FILES);
  file = ProtectedFile(fd, name);
  return std::nullopt;
}

DirError ProtectedFile::write(std::string_view data) {
  const HANDLE handle = handleOf(_fd);
  while (!data.empty()) {
    // Offsets of all ones: each piece goes to the end of the file as it is then, as with
    // appending, also after another writer of the same file (the engine) has written.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, &atEnd)) {
      return "write " + _path + ": " + lastErrorText();
    }
    data.remove_prefix(written);
  }
  return std::nullopt;
}

DirError ProtectedFile::truncate() {
  const HANDLE handle = handleOf(_fd);
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
    return "empty " + _path + ": " + lastErrorText();
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
    return "empty " + _path + ": " + lastErrorText();
  }
  return std::nullopt;
}

DirError ProtectedFile::rotate(std::string_view previous, const std::vector<DirOwner>& owners) {
  std::wstring from;
  std::wstring to;
  if (!wideName(_path, from) || !wideName(previous, to)) {
    return "rename " + _path + ": " + windowsErrorText(ERROR_INVALID_NAME);
  }
  // The open log may not be renamed (nobody shares it for deletion): closed first, and opened
  // again whatever the rename gave. The names lie in the helper's protected folder.
  const std::string path = _path;
  close();
  DirError renamed;
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    renamed = "rename " + path + ": " + lastErrorText();
  }
  ProtectedFile fresh;
  if (DirError error = openLog(path, owners, fresh)) return renamed ? renamed : error;
  *this = std::move(fresh);
  return renamed;
}

DirError ProtectedFile::size(std::uint64_t& bytes) const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(_fd), &size)) return "inspect " + _path + ": " + lastErrorText();
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return std::nullopt;
}

}  // namespace qox::helper
