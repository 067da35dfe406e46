// windows.h must come first.
#include <windows.h>

#include <tlhelp32.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "helper/caller_path.h"
#include "helper/helper_log.h"
#include "helper/helper_service.h"
#include "helper/helper_start.h"
#include "helper/service_host.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

constexpr wchar_t serviceName[] = L"QOXHelper";

// Closes its handle at the end of the scope. Both null and INVALID_HANDLE_VALUE count as no
// handle, since the calls used here differ: CreateToolhelp32Snapshot fails with
// INVALID_HANDLE_VALUE, OpenProcess with null. Copying is deleted so that one handle is not closed
// twice.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : _handle(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (_handle != nullptr && _handle != INVALID_HANDLE_VALUE) CloseHandle(_handle);
  }
  HANDLE get() const { return _handle; }
  bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE _handle;
};

// The control requests the service control manager sends, in order, for Execute to take.
struct ControlQueue {
  std::mutex mu;
  std::condition_variable added;
  std::deque<ServiceControl> requests;
};

// The one queue between controlHandler, which adds at the back, and serviceMain's request source,
// which takes from the front. The two run on different threads, so requests is touched only under
// mu.
ControlQueue& controls() {
  static ControlQueue* queue = new ControlQueue;  // the handler may run until the process ends
  return *queue;
}

// Null until serviceMain has registered controlHandler; setStatus needs the registered handle for
// every report.
SERVICE_STATUS_HANDLE& statusHandle() {
  static SERVICE_STATUS_HANDLE handle = nullptr;
  return handle;
}

// Runs on the dispatcher's thread, so it only queues the request and returns at once; the work is
// done by Execute on serviceMain's thread. A control code without a case of its own is queued too,
// as other.
DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  ServiceControl request = ServiceControl::other;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      request = ServiceControl::stop;
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      request = ServiceControl::shutdown;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      request = ServiceControl::interrogate;
      break;
    case SERVICE_CONTROL_PAUSE:
      request = ServiceControl::pause;
      break;
    case SERVICE_CONTROL_CONTINUE:
      request = ServiceControl::resume;
      break;
    default:
      break;
  }
  ControlQueue& queue = controls();
  {
    const std::lock_guard lock(queue.mu);
    queue.requests.push_back(request);
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  queue.added.notify_one();
  return NO_ERROR;
}

// The service control manager reads specificExitCode only when win32ExitCode is
// ERROR_SERVICE_SPECIFIC_ERROR; otherwise it is passed as 0.
void setStatus(DWORD state, DWORD accepted, DWORD win32ExitCode, DWORD specificExitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = win32ExitCode;
  status.dwServiceSpecificExitCode = specificExitCode;
  SetServiceStatus(statusHandle(), &status);
}

void reportStatus(const ServiceStatus& status) {
  DWORD state = SERVICE_STOPPED;
  switch (status.state) {
    case ServiceState::stopped:
      state = SERVICE_STOPPED;
      break;
    case ServiceState::startPending:
      state = SERVICE_START_PENDING;
      break;
    case ServiceState::running:
      state = SERVICE_RUNNING;
      break;
    case ServiceState::stopPending:
      state = SERVICE_STOP_PENDING;
      break;
  }
  // With 0 here the system sends neither stop nor shutdown, so those requests reach the queue only
  // while the reported status accepts them.
  const DWORD accepted = status.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  setStatus(state, accepted, NO_ERROR, 0);
}

// Called by the dispatcher on a thread of its own. Registration comes first because each status
// goes out through the handle it gives; without one nothing can be reported, and the failure is
// only logged.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  statusHandle() = RegisterServiceCtrlHandlerExW(serviceName, controlHandler, nullptr);
  if (statusHandle() == nullptr) {
    logLine("service: " + lastErrorText());
    return;
  }
  const ControlRequests next = []() -> std::optional<ServiceControl> {
    ControlQueue& queue = controls();
    std::unique_lock lock(queue.mu);
    // The condition is tested before sleeping, so a request queued before this wait is not missed,
    // and a spurious wakeup goes back to waiting. There is no time limit, and this source never
    // returns an empty optional.
    queue.added.wait(lock, [&] { return !queue.requests.empty(); });
    const ServiceControl request = queue.requests.front();
    queue.requests.pop_front();
    return request;
  };
  const ServiceExit exit = helperService().Execute(next, reportStatus);
  // A code of the helper's own must not be read as a Win32 error. With code 3, a specific exit
  // reports ERROR_SERVICE_SPECIFIC_ERROR and 3; any other reports 3 and 0.
  if (exit.serviceSpecific) {
    setStatus(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, exit.code);
  } else {
    setStatus(SERVICE_STOPPED, 0, exit.code, 0);
  }
}

// The parent process's id, from a snapshot of the processes.
bool parentProcessId(DWORD& parent) {
  const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      return true;
    }
  }
  // runningAsService turns the last error into its failure text, so a walk that did not meet this
  // process leaves a code that says so.
  SetLastError(ERROR_NOT_FOUND);
  return false;
}

}  // namespace

// The answer goes into service; the returned text only tells that the question could not be
// settled. service is cleared first, so each early return leaves it false.
PipeError runningAsService(bool& service) {
  // A service was started by the service control manager, %SystemRoot%\System32\services.exe.
  // Its session is not asked: Windows runs services in session 0, but Wine runs them in the
  // session of the one user it has, and the parent alone decides on both.
  service = false;
  DWORD parent = 0;
  if (!parentProcessId(parent)) return lastErrorText();
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  // A parent that has ended or cannot be opened is not the service control manager.
  if (!process.valid()) return std::nullopt;
  std::wstring image(32768, L'\0');
  // Goes in as the buffer's capacity and comes back as the path's length without the terminator,
  // which is what narrowText needs.
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return lastErrorText();
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  // A length at or above the buffer's size is the size the call would need, not that of a path it
  // wrote.
  if (length == 0 || length >= system.size()) return lastErrorText();
  const std::string expected =
      joinPath(narrowText(system.data(), static_cast<int>(length)), "services.exe", windowsPaths);
  service =
      isInstalledApp(narrowText(image.data(), static_cast<int>(size)), expected, windowsPaths);
  return std::nullopt;
}

// The dispatcher call blocks this thread until the service has stopped, and meanwhile delivers the
// control requests on it.
int runService() {
  // The table takes a non-const name, hence a writable copy: nine characters and the terminator,
  // ten elements. The null pair below ends the table.
  wchar_t name[sizeof serviceName / sizeof serviceName[0]];
  wcscpy_s(name, serviceName);
  const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    logLine("service: " + lastErrorText());
    return 1;
  }
  return 0;
}

int runConsole() {
  // Owned by this frame, which the endless sleep never leaves, so the started parts are not
  // destroyed while the process lives.
  std::unique_ptr<HelperParts> parts;
  if (PipeError error = startHelper(parts)) {
    logLine("start: " + *error);
    return 1;
  }
  // Serves until the process is killed.
  for (;;) Sleep(INFINITE);
}

}  // namespace qox::helper
