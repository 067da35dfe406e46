// windows.h must come first.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "windows_engine/helper_pipe.h"
#include "windows_engine/win32_support_win.h"

namespace qox::core {

namespace {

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

// Whether the pipe object belongs to LocalSystem or the Administrators, read through the
// client's own handle: its read access includes READ_CONTROL, which every user has on the
// helper's pipe. (The server process's token would say the same, but a LocalSystem process and
// its token admit only SYSTEM and the Administrators, so a standard user cannot open them.)
// An empty text when it does; else why not.
std::string pipeOwnerRefusal(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return "the pipe's owner cannot be read: " + systemText(error);
  std::string refusal;
  if (owner == nullptr) {
    refusal = "the pipe has no owner";
  } else if (!IsWellKnownSid(owner, WinLocalSystemSid) &&
             !IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
    wchar_t* text = nullptr;
    std::string sid = "an unknown account";
    if (ConvertSidToStringSidW(owner, &text)) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
      if (n > 1) {
        sid.assign(static_cast<std::size_t>(n - 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, sid.data(), n, nullptr, nullptr);
      }
      LocalFree(text);
    }
    refusal = "the pipe belongs to " + sid + ", not to LocalSystem or the Administrators";
  }
  LocalFree(descriptor);
  return refusal;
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
  if (std::string refusal = pipeOwnerRefusal(pipe.get()); !refusal.empty()) {
    return HelperPipe(Outcome::untrusted, -1, refusal);
  }
  // Manual reset: once abort() sets it, every read ends at once.
  Handle aborted(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!aborted) return HelperPipe(Outcome::failed, -1, systemText(GetLastError()));
  return HelperPipe(Outcome::open, reinterpret_cast<std::intptr_t>(pipe.release()), {},
                    reinterpret_cast<std::intptr_t>(aborted.release()));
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
  const HANDLE waits[] = {event.get(), reinterpret_cast<HANDLE>(_aborted)};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, wait);
  const bool timedOut = woken == WAIT_TIMEOUT;
  if (woken != WAIT_OBJECT_0) CancelIoEx(pipe, &pending);
  DWORD got = 0;
  if (!GetOverlappedResult(pipe, &pending, &got, TRUE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED && timedOut) return kTimedOut;
    if (error != ERROR_MORE_DATA) return -1;
  }
  // A read that completed as the abort came still ends the exchange.
  if (woken != WAIT_OBJECT_0 && !timedOut) return -1;
  return got;
}

void HelperPipe::abortHandle() {
  if (_aborted != -1) SetEvent(reinterpret_cast<HANDLE>(_aborted));
}

void HelperPipe::closeHandle() {
  if (_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(_handle));
  if (_aborted != -1) CloseHandle(reinterpret_cast<HANDLE>(_aborted));
}

}  // namespace qox::core
