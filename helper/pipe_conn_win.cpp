// windows.h must come first.
#include <windows.h>

#include "helper/pipe_conn.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

HANDLE handleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

pipeConn::pipeConn(NativeHandle handle, std::function<void()> onClose)
    : _handle(handle), _onClose(std::move(onClose)) {}

pipeConn::~pipeConn() { Close(); }

PipeError pipeConn::Read(char* data, std::size_t size, std::size_t& read) {
  read = 0;
  DWORD n = 0;
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (!ReadFile(handleOf(_handle), data, wanted, &n, nullptr)) {
    const DWORD error = GetLastError();
    // The client closed its end: the end of input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return std::nullopt;
    return "read pipe: " + windowsErrorText(error);
  }
  read = n;
  return std::nullopt;
}

PipeError pipeConn::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD size = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
    if (!WriteFile(handleOf(_handle), data.data(), size, &n, nullptr)) {
      return "write pipe: " + windowsErrorText(GetLastError());
    }
    data.remove_prefix(n);
  }
  return std::nullopt;
}

void pipeConn::Close() {
  std::function<void()> ended;
  {
    const std::lock_guard lock(_mu);
    if (_closed) return;
    _closed = true;
    if (_handle != invalidHandle) {
      // Waits until the client has read every reply.
      FlushFileBuffers(handleOf(_handle));
      DisconnectNamedPipe(handleOf(_handle));
    }
    _client.reset();
    if (_handle != invalidHandle) CloseHandle(handleOf(_handle));
    _handle = invalidHandle;
    ended = std::move(_onClose);
  }
  if (ended) ended();
}

void pipeConn::Interrupt() {
  // Cancels a read or write another thread waits in, and drops the client, so that neither
  // that read nor the flush of Close can wait any longer.
  const std::lock_guard lock(_mu);
  if (_closed || _handle == invalidHandle) return;
  CancelIoEx(handleOf(_handle), nullptr);
  DisconnectNamedPipe(handleOf(_handle));
}

}  // namespace qox::helper
