// windows.h must come first.
#include <windows.h>

#include <sddl.h>

#include <string>

#include "helper/native_handle_win.h"
#include "helper/pipe_listener.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

// Full access for LocalSystem and Administrators; interactive users may read and write
// (FILE_GENERIC_READ | FILE_GENERIC_WRITE) but not create instances (FILE_CREATE_PIPE_INSTANCE,
// 0x4, left out of 0x12019f), so no user process can serve the pipe's name in the helper's
// place. Owned by the Administrators, which the app checks before it sends a request: named
// here instead of left to the account's default owner, which Wine makes the user's primary group.
constexpr wchar_t pipeSddl[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
constexpr DWORD bufferSize = 65536;

struct PipeSecurity {
  SECURITY_ATTRIBUTES attributes{};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~PipeSecurity() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

PipeError createInstance(const std::string& name, PipeSecurity& security, bool first,
                         NativeHandle& instance) {
  // Overlapped: a connection's reads wait at most until its deadline, and Close wakes Accept.
  const DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipeMode =
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  const HANDLE handle =
      CreateNamedPipeW(wideText(name).c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                       bufferSize, bufferSize, 0, &security.attributes);
  if (handle == INVALID_HANDLE_VALUE) return "create pipe: " + windowsErrorText(GetLastError());
  instance = reinterpret_cast<NativeHandle>(handle);
  return std::nullopt;
}

// Waits until a client is connected to the instance or the wake event is set; the system's
// answer (ERROR_PIPE_CONNECTED: the client came before the wait began).
DWORD waitForClient(HANDLE instance, HANDLE wake) {
  const HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (connected == nullptr) return GetLastError();
  OVERLAPPED waiting{};
  waiting.hEvent = connected;
  DWORD error = ERROR_SUCCESS;
  if (!ConnectNamedPipe(instance, &waiting)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      const HANDLE events[2] = {connected, wake};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(instance, &waiting);
      }
      DWORD ignored = 0;
      error =
          GetOverlappedResult(instance, &waiting, &ignored, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
  }
  CloseHandle(connected);
  return error;
}

}  // namespace

pipeListener::~pipeListener() {
  Close();
  if (_firstInstance != invalidHandle) CloseHandle(handleOf(_firstInstance));
}

PipeError pipeListener::listenPipe(std::string_view name, std::unique_ptr<pipeListener>& out) {
  auto security = std::make_shared<PipeSecurity>();
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pipeSddl, SDDL_REVISION_1,
                                                            &security->descriptor, nullptr)) {
    return "pipe security: " + windowsErrorText(GetLastError());
  }
  security->attributes.nLength = sizeof security->attributes;
  security->attributes.lpSecurityDescriptor = security->descriptor;
  security->attributes.bInheritHandle = FALSE;

  std::unique_ptr<pipeListener> listener(new pipeListener(std::string(name)));
  // The first instance is made here, and must be the pipe's first: when another process
  // already serves the name, the start fails instead of sharing it.
  NativeHandle first = invalidHandle;
  if (PipeError error = createInstance(listener->_name, *security, true, first)) return error;
  listener->_firstInstance = first;
  listener->_security = std::move(security);
  const HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) return "create pipe: " + windowsErrorText(GetLastError());
  listener->_wake.reset(reinterpret_cast<NativeHandle>(wake));
  out = std::move(listener);
  return std::nullopt;
}

PipeError pipeListener::Accept(std::unique_ptr<pipeConn>& conn) {
  // Exactly one instance waits for a client at a time; other callers wait here.
  const std::lock_guard serial(_accepting);
  {
    // No further instance while as many connections as allowed are served: the next client
    // finds the pipe busy and waits.
    std::unique_lock lock(_instances->mu);
    _instances->slots.wait(
        lock, [&] { return _instances->closed || _instances->live < maxPipeInstances; });
    if (_instances->closed) return std::string(listenerClosed);
  }
  NativeHandle instance = _firstInstance;
  _firstInstance = invalidHandle;
  for (;;) {
    if (instance == invalidHandle) {
      auto& security = *static_cast<PipeSecurity*>(_security.get());
      if (PipeError error = createInstance(_name, security, false, instance)) return error;
    }
    const DWORD error = waitForClient(handleOf(instance), handleOf(_wake.get()));
    const std::lock_guard lock(_instances->mu);
    if (_instances->closed) {
      CloseHandle(handleOf(instance));
      return std::string(listenerClosed);
    }
    if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) {
      ++_instances->live;
      break;
    }
    CloseHandle(handleOf(instance));
    instance = invalidHandle;
    // A client that came and left before the wait began: nobody to serve, wait on a new
    // instance.
    if (error == ERROR_NO_DATA) continue;
    return "connect pipe: " + windowsErrorText(error);
  }
  conn = std::make_unique<pipeConn>(instance, [shared = _instances] {
    const std::lock_guard ended(shared->mu);
    --shared->live;
    shared->slots.notify_one();
  });
  return std::nullopt;
}

void pipeListener::Close() {
  {
    const std::lock_guard lock(_instances->mu);
    if (_instances->closed) return;
    _instances->closed = true;
    _instances->slots.notify_all();
  }
  // Wakes an Accept waiting for a client, which then sees the listener closed.
  if (_wake.valid()) SetEvent(handleOf(_wake.get()));
}

bool pipeListener::holdsCheaply() { return false; }

}  // namespace qox::helper
