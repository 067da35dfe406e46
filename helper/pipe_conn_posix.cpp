#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "helper/helper_text.h"
#include "helper/pipe_conn.h"

namespace qox::helper {

pipeConn::pipeConn(NativeHandle handle, std::function<void()> onClose)
    : _handle(handle), _onClose(std::move(onClose)) {}

pipeConn::~pipeConn() { Close(); }

PipeError pipeConn::Read(char* data, std::size_t size, std::size_t& read) {
  read = 0;
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(_handle), data, size, 0);
    if (n >= 0) {
      read = static_cast<std::size_t>(n);
      return std::nullopt;
    }
    if (errno != EINTR) return "read pipe: " + errnoText(errno);
  }
}

PipeError pipeConn::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a client that went away is a failed write, not a SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(_handle), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "write pipe: " + errnoText(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void pipeConn::Close() {
  std::function<void()> ended;
  {
    const std::lock_guard lock(_mu);
    if (_closed) return;
    _closed = true;
    // What was written is in the socket already: closing is the flush.
    _client.reset();
    if (_handle != invalidHandle) ::close(static_cast<int>(_handle));
    _handle = invalidHandle;
    ended = std::move(_onClose);
  }
  if (ended) ended();
}

void pipeConn::Interrupt() {
  const std::lock_guard lock(_mu);
  if (!_closed && _handle != invalidHandle) ::shutdown(static_cast<int>(_handle), SHUT_RDWR);
}

}  // namespace qox::helper
