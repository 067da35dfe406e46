#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "helper/owned_handle.h"

namespace qox::helper {

// A failure text, or nothing.
using PipeError = std::optional<std::string>;

// One connected client of the helper's pipe (Linux: an accepted Unix stream socket). It reads,
// writes and closes; nothing in it times out.
class pipeConn {
 public:
  // Takes the connected instance; onClose runs once when the connection is closed.
  explicit pipeConn(NativeHandle handle, std::function<void()> onClose = {});
  pipeConn(const pipeConn&) = delete;
  pipeConn& operator=(const pipeConn&) = delete;
  ~pipeConn();

  // Up to size bytes; read = 0 at the end of input.
  PipeError Read(char* data, std::size_t size, std::size_t& read);
  // All of data.
  PipeError Write(std::string_view data);
  // Flushes, disconnects, closes the client's process handle, closes the instance. Only the
  // first call acts.
  void Close();
  // Makes a read or write that blocks in another thread end (the connection is still closed
  // by its owner).
  void Interrupt();

  NativeHandle handle() const { return _handle; }
  // The client's process, stored by the identity step and closed with the connection.
  OwnedHandle& client() { return _client; }

 private:
  std::mutex _mu;  // Close against Interrupt from another thread
  NativeHandle _handle;
  OwnedHandle _client;
  std::function<void()> _onClose;
  bool _closed = false;  // under _mu
};

}  // namespace qox::helper
