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
  // Overlapped, so that the wait for the reply can end at its time limit.
  HANDLE handle =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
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
  const HANDLE pipe = reinterpret_cast<HANDLE>(_handle);
  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return -1;
  OVERLAPPED pending{};
  pending.hEvent = event.get();
  if (!WriteFile(pipe, data, static_cast<DWORD>(size), nullptr, &pending) &&
      GetLastError() != ERROR_IO_PENDING) {
    return -1;
  }
  DWORD written = 0;
  if (!GetOverlappedResult(pipe, &pending, &written, TRUE)) return -1;
  return written;
}

long long HelperPipe::readSome(char* data, std::size_t size,
                               std::chrono::steady_clock::time_point deadline) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(_handle);
  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return -1;
  OVERLAPPED pending{};
  pending.hEvent = event.get();
  if (!ReadFile(pipe, data, static_cast<DWORD>(size), nullptr, &pending)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return -1;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
  bool timedOut = false;
  if (WaitForSingleObject(event.get(), wait) == WAIT_TIMEOUT) {
    timedOut = true;
    CancelIoEx(pipe, &pending);
  }
  DWORD got = 0;
  if (!GetOverlappedResult(pipe, &pending, &got, TRUE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED && timedOut) return kTimedOut;
    if (error != ERROR_MORE_DATA) return -1;
  }
  return got;
}

void HelperPipe::closeHandle() { CloseHandle(reinterpret_cast<HANDLE>(_handle)); }

}  // namespace qox::core
