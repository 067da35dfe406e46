// windows.h must come first.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "helper/caller_path.h"
#include "helper/data_dirs.h"
#include "helper/helper_log.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

// Full access for LocalSystem and the Administrators, inherited by every subfolder and file;
// nothing inherited from the folder above, no other entry.
constexpr wchar_t protectedSddl[] = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

std::string badName() { return windowsErrorText(ERROR_INVALID_NAME); }

DirError wellKnownSid(WELL_KNOWN_SID_TYPE type, std::string& sid) {
  std::vector<unsigned char> buffer(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!CreateWellKnownSid(type, nullptr, buffer.data(), &size)) return lastErrorText();
  sid = sidText(buffer.data());
  if (sid.empty()) return lastErrorText();
  return std::nullopt;
}

// The user of the helper's own process token.
DirError ownUserSid(std::string& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return lastErrorText();
  std::vector<unsigned char> user(64);
  DWORD needed = 0;
  BOOL read = FALSE;
  while (!(read = GetTokenInformation(token, TokenUser, user.data(),
                                      static_cast<DWORD>(user.size()), &needed)) &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > user.size()) {
    user.resize(needed);
  }
  const DWORD error = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(token);
  if (!read) return windowsErrorText(error);
  sid = sidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  if (sid.empty()) return lastErrorText();
  return std::nullopt;
}

// A security descriptor made from an SDDL text, freed with the object.
class SecurityDescriptor {
 public:
  SecurityDescriptor() = default;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() {
    if (_descriptor != nullptr) LocalFree(_descriptor);
  }

  DirError make(const wchar_t* sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &_descriptor,
                                                              nullptr)) {
      _descriptor = nullptr;
      return lastErrorText();
    }
    return std::nullopt;
  }

  // Security attributes holding the descriptor; not inheritable.
  SECURITY_ATTRIBUTES attributes() const {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), _descriptor, FALSE};
  }

  // The descriptor's access list; ERROR_OBJECT_NOT_FOUND's text when it has none.
  DirError accessList(PACL& dacl) const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    dacl = nullptr;
    if (!GetSecurityDescriptorDacl(_descriptor, &present, &dacl, &defaulted)) {
      return lastErrorText();
    }
    if (!present || dacl == nullptr) return windowsErrorText(ERROR_OBJECT_NOT_FOUND);
    return std::nullopt;
  }

 private:
  PSECURITY_DESCRIPTOR _descriptor = nullptr;
};

class Handle {
 public:
  explicit Handle(HANDLE handle) : _handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (_handle != INVALID_HANDLE_VALUE) CloseHandle(_handle);
  }
  HANDLE get() const { return _handle; }
  bool valid() const { return _handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE _handle;
};

}  // namespace

std::string defaultDataRoot() {
  std::wstring value(32768, L'\0');
  const DWORD n =
      GetEnvironmentVariableW(L"ProgramData", value.data(), static_cast<DWORD>(value.size()));
  const std::string programData =
      n > 0 && n < value.size() ? narrowText(value.data(), static_cast<int>(n)) : std::string();
  return cleanPath(joinPath(programData, "QOX"));
}

DirError trustedDirOwners(std::vector<DirOwner>& owners) {
  std::string system;
  std::string administrators;
  std::string self;
  if (auto error = wellKnownSid(WinLocalSystemSid, system)) return error;
  if (auto error = wellKnownSid(WinBuiltinAdministratorsSid, administrators)) return error;
  if (auto error = ownUserSid(self)) return error;
  owners = {system, administrators};
  // The account the helper runs as owns what it makes itself: LocalSystem for the service. Wine
  // has no LocalSystem; there the service runs as the one user, whose folders these are.
  if (self != system && self != administrators) owners.push_back(self);
  return std::nullopt;
}

DirError createSecureDir(std::string_view path, bool& exists) {
  exists = false;
  std::wstring name;
  if (!wideName(path, name)) return badName();
  SecurityDescriptor descriptor;
  if (auto error = descriptor.make(protectedSddl)) return error;
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  if (CreateDirectoryW(name.c_str(), &attributes)) return std::nullopt;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    exists = true;
    return std::nullopt;
  }
  return windowsErrorText(error);
}

DirError adoptDir(std::string_view path, const std::vector<DirOwner>& owners, bool& adopted) {
  adopted = false;
  const std::string shown(path);
  std::wstring name;
  if (!wideName(path, name)) return "open " + shown + ": " + badName();
  // FILE_FLAG_OPEN_REPARSE_POINT: a link or junction is opened as itself (and refused below),
  // never what it points to; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all.
  const Handle entry(
      CreateFileW(name.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) {
    const DWORD error = GetLastError();
    // An entry that denies the helper is moved aside.
    if (error == ERROR_ACCESS_DENIED) return std::nullopt;
    return "open " + shown + ": " + windowsErrorText(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.get(), &info)) {
    return "inspect " + shown + ": " + lastErrorText();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
  const DWORD ownerError = GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &ownerDescriptor);
  if (ownerError != ERROR_SUCCESS) return "owner of " + shown + ": " + windowsErrorText(ownerError);
  const std::string ownerSid = sidText(owner);
  LocalFree(ownerDescriptor);
  if (ownerSid.empty() || std::find(owners.begin(), owners.end(), ownerSid) == owners.end()) {
    return std::nullopt;
  }
  SecurityDescriptor descriptor;
  if (auto error = descriptor.make(protectedSddl)) return error;
  PACL dacl = nullptr;
  if (auto error = descriptor.accessList(dacl)) return error;
  // The protected list replaces whatever the folder had; owner, group and audit list stay.
  const DWORD setError = SetSecurityInfo(
      entry.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (setError != ERROR_SUCCESS) return "secure " + shown + ": " + windowsErrorText(setError);
  adopted = true;
  return std::nullopt;
}

DirError moveAside(std::string_view path) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string from(path);
  const std::string to = from + ".untrusted-" + std::to_string(nanoseconds);
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!wideName(from, wideFrom) || !wideName(to, wideTo)) {
    return "move untrusted " + from + " aside: " + badName();
  }
  // No flags: nothing is replaced, nothing is copied across volumes.
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0)) {
    return "move untrusted " + from + " aside: " + lastErrorText();
  }
  logLine("moved untrusted " + from + " aside to " + to);
  return std::nullopt;
}

}  // namespace qox::helper
