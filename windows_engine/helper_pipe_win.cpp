// windows.h must come first.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "windows_engine/helper_pipe.h"

namespace qox::core {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

std::string systemText(DWORD error) {
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "Windows error " + std::to_string(error) : text;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Whether the process runs as LocalSystem: its token's user is the well-known SID S-1-5-18.
bool runsAsLocalSystem(ULONG pid) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken)) return false;
  const Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  return IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
}

}  // namespace

HelperPipe HelperPipe::open(const HelperEndpoint& endpoint) {
  const std::wstring name = wide(endpoint.address);
  // Identification only: the server may learn who the client is, never act as the client.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    const DWORD error = GetLastError();
    return HelperPipe(error == ERROR_FILE_NOT_FOUND ? Outcome::absent : Outcome::failed, -1,
                      systemText(error));
  }
  Handle pipe(handle);
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) {
    return HelperPipe(Outcome::untrusted, -1, systemText(GetLastError()));
  }
  if (!runsAsLocalSystem(server)) {
    return HelperPipe(Outcome::untrusted, -1,
                      "process " + std::to_string(server) + " does not run as LocalSystem");
  }
  return HelperPipe(Outcome::open, reinterpret_cast<std::intptr_t>(pipe.release()), {});
}

long long HelperPipe::writeSome(const char* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(_handle), data, static_cast<DWORD>(size), &written,
                 nullptr)) {
    return -1;
  }
  return written;
}

long long HelperPipe::readSome(char* data, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(_handle), data, static_cast<DWORD>(size), &got, nullptr)) {
    return -1;
  }
  return got;
}

void HelperPipe::closeHandle() { CloseHandle(reinterpret_cast<HANDLE>(_handle)); }

}  // namespace qox::core
