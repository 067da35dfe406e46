// windows.h must come first.
#include <windows.h>

#include <algorithm>

#include "helper/native_handle_win.h"
#include "helper/pipe_conn.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

// Milliseconds until the deadline for a wait: INFINITE without one, 0 once it has passed.
DWORD waitTime(const std::optional<pipeConn::Clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - pipeConn::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
}

bool endOfInput(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

// The instance is overlapped: every read and write waits on the connection's own event, a read
// at most until its deadline.
pipeConn::pipeConn(NativeHandle handle, std::function<void()> onClose, bool)
    : _handle(handle), _onClose(std::move(onClose)) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) _event = reinterpret_cast<NativeHandle>(event);
}

pipeConn::~pipeConn() {
  Close();
  if (_event != invalidHandle) CloseHandle(handleOf(_event));
}

PipeError pipeConn::Read(char* data, std::size_t size, std::size_t& read) {
  read = 0;
  // A named pipe tells no writer per message: every byte counts as the connecting client's.
  _sender.reset();
  if (_event == invalidHandle) return "read pipe: " + windowsErrorText(ERROR_INVALID_HANDLE);
  const HANDLE pipe = handleOf(_handle);
  OVERLAPPED pending{};
  pending.hEvent = handleOf(_event);
  ResetEvent(pending.hEvent);
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!ReadFile(pipe, data, wanted, nullptr, &pending)) {
    const DWORD error = GetLastError();
    // The client closed its end: the end of input.
    if (endOfInput(error)) return std::nullopt;
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
      return "read pipe: " + windowsErrorText(error);
    }
  }
  bool timedOut = false;
  if (WaitForSingleObject(pending.hEvent, waitTime(_deadline)) == WAIT_TIMEOUT) {
    timedOut = true;
    CancelIoEx(pipe, &pending);
  }
  DWORD n = 0;
  if (!GetOverlappedResult(pipe, &pending, &n, TRUE)) {
    const DWORD error = GetLastError();
    if (endOfInput(error)) return std::nullopt;
    if (error == ERROR_OPERATION_ABORTED && timedOut) return std::string(readTimedOut);
    if (error != ERROR_MORE_DATA) return "read pipe: " + windowsErrorText(error);
  }
  read = n;
  return std::nullopt;
}

PipeError pipeConn::Write(std::string_view data) {
  if (_event == invalidHandle) return "write pipe: " + windowsErrorText(ERROR_INVALID_HANDLE);
  const HANDLE pipe = handleOf(_handle);
  while (!data.empty()) {
    OVERLAPPED pending{};
    pending.hEvent = handleOf(_event);
    ResetEvent(pending.hEvent);
    const DWORD size = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
    if (!WriteFile(pipe, data.data(), size, nullptr, &pending) &&
        GetLastError() != ERROR_IO_PENDING) {
      return "write pipe: " + windowsErrorText(GetLastError());
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe, &pending, &n, TRUE)) {
      return "write pipe: " + windowsErrorText(GetLastError());
    }
    data.remove_prefix(n);
  }
  return std::nullopt;
}

void pipeConn::Close() {
  NativeHandle handle = invalidHandle;
  {
    const std::lock_guard lock(_mu);
    if (_closed) return;
    _closed = true;
    handle = _handle;
  }
  // Waits until the client has read every reply, without the lock: Interrupt (from another
  // thread, or at the read deadline from a timer) drops the client, which ends the wait, so a
  // client that reads no more holds the connection no longer than the deadline.
  if (handle != invalidHandle) {
    PTP_TIMER timer = nullptr;
    if (_deadline) {
      timer = CreateThreadpoolTimer([](PTP_CALLBACK_INSTANCE, void* conn,
                                       PTP_TIMER) { static_cast<pipeConn*>(conn)->Interrupt(); },
                                    this, nullptr);
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(*_deadline - Clock::now());
      // A relative due time, in units of 100 ns.
      ULARGE_INTEGER due{};
      due.QuadPart = static_cast<ULONGLONG>(-std::max<long long>(left.count(), 0) * 10);
      FILETIME dueTime{due.LowPart, due.HighPart};
      if (timer != nullptr) SetThreadpoolTimer(timer, &dueTime, 0, 0);
    }
    FlushFileBuffers(handleOf(handle));
    if (timer != nullptr) {
      SetThreadpoolTimer(timer, nullptr, 0, 0);
      WaitForThreadpoolTimerCallbacks(timer, TRUE);
      CloseThreadpoolTimer(timer);
    }
  }
  std::function<void()> ended;
  {
    const std::lock_guard lock(_mu);
    if (_handle != invalidHandle) {
      DisconnectNamedPipe(handleOf(_handle));
      CloseHandle(handleOf(_handle));
    }
    _handle = invalidHandle;
    _client.reset();
    ended = std::move(_onClose);
  }
  if (ended) ended();
}

void pipeConn::Interrupt() {
  // Cancels a read or write another thread waits in, and drops the client, so that neither
  // that read nor the flush of Close can wait any longer.
  const std::lock_guard lock(_mu);
  if (_handle == invalidHandle) return;
  CancelIoEx(handleOf(_handle), nullptr);
  DisconnectNamedPipe(handleOf(_handle));
}

}  // namespace qox::helper
