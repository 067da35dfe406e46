// windows.h must come first.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "windows_engine/user_config_access.h"
#include "windows_engine/user_config_file.h"
#include "windows_engine/win32_support_win.h"

namespace qox::core {
namespace {

std::string narrow(const wchar_t* text) {
  // With length -1 the count includes the terminating null, so n <= 1 means failure or empty text.
  // For "S-1" n is 4 and the string holds 3 characters; the second call writes its null onto the
  // string's own terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::filesystem::path> fromEnvironment(const wchar_t* name) {
  // The sizing call counts the terminating null and the filling call does not: for a
  // four-character value n is 5 and got is 4. A got of n or more means the variable grew between
  // the calls, which is treated as unset.
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> defaultUserDataBase() {
  if (auto local = fromEnvironment(L"LOCALAPPDATA")) return local;
  if (auto profile = fromEnvironment(L"USERPROFILE")) return *profile / "AppData" / "Local";
  return std::nullopt;
}

std::string currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    throw UserConfigError("could not open the process token");
  }
  // Owned from here on, so the token is closed on return and by each throw below.
  const Handle token(raw);
  DWORD size = 0;
  // Called without a buffer only to learn the size. This call is expected to fail, so its result
  // is ignored and a size still 0 is reported below.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    throw UserConfigError("could not read the process token user");
  }
  // The Sid inside TOKEN_USER points into buffer, which must therefore live until the SID has been
  // formatted.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    throw UserConfigError("could not format the user SID");
  }
  std::string sid = narrow(text);
  // The system allocated this text, and LocalFree is the matching release.
  LocalFree(text);
  return sid;
}

void setAccessList(const std::filesystem::path& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    throw UserConfigError("could not build the access list for " + path.string());
  }
  // The PROTECTED flag keeps the parent folder's inheritable entries out, so the entries of sddl
  // are the whole list. Owner and group stay as they are.
  const BOOL set = SetFileSecurityW(
      path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  if (!set) throw UserConfigError("could not restrict " + path.string() + " to the current user");
}

void writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW: the old file was deleted first, so the new one takes the folder's protected,
  // inherited access list; a file or link that appeared in between makes this fail.
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null; HandleCloser leaves that
  // value alone when this throws.
  if (file.get() == INVALID_HANDLE_VALUE) {
    throw UserConfigError("could not create " + path.string() + ": error " +
                          std::to_string(GetLastError()));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so pieces of at most 1 MiB keep the cast in range: 2.5 MiB
    // takes three writes when each one completes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
    if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr) || n == 0) {
      throw UserConfigError("could not write " + path.string() + ": error " +
                            std::to_string(GetLastError()));
    }
    written += n;
  }
  if (!FlushFileBuffers(file.get())) {
    throw UserConfigError("could not flush " + path.string() + ": error " +
                          std::to_string(GetLastError()));
  }
}

}  // namespace qox::core
