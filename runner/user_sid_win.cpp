// windows.h must come first.
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "runner/user_sid.h"

namespace qox::runner {

std::optional<std::u16string> ReadUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::u16string> sid;
  DWORD size = 0;
  // Called without a buffer, this fails on purpose and only writes the needed byte count to size,
  // as the SID's length varies.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size != 0) {
    std::vector<unsigned char> buffer(size);
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      // The SID pointer leads into buffer, so the conversion must happen while buffer is alive.
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      LPWSTR text = nullptr;
      if (ConvertSidToStringSidW(user->User.Sid, &text)) {
        // Copied before LocalFree releases the system's string; later failures just leave sid
        // empty, so the token is still closed.
        sid = std::u16string(reinterpret_cast<const char16_t*>(text));
        LocalFree(text);
      }
    }
  }
  CloseHandle(token);
  return sid;
}

}  // namespace qox::runner
