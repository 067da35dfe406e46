#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "helper/owned_handle.h"

namespace qox::helper {

// A failure text, or nothing.
using PipeError = std::optional<std::string>;

// The text a read gives when its deadline passed first.
inline constexpr std::string_view readTimedOut = "read pipe: timed out";

// The process that wrote the bytes of one read, as the system vouches for it (Linux: the
// message's SCM_CREDENTIALS). A pid of 0: the system attached none, or the writer is not
// visible from here.
struct MessageSender {
  std::int64_t pid = 0;
  std::string sid;  // the writer's user SID as text
};

// One connected client of the helper's pipe (Linux: an accepted Unix stream socket). It reads,
// writes and closes; a read waits at most until the read deadline when one is set.
class pipeConn {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the connected instance; onClose runs once when the connection is closed.
  // credentialsPassed: the system attaches each message's writer already (Linux: an accepted
  // socket of a listener with SO_PASSCRED), else the connection asks for it.
  explicit pipeConn(NativeHandle handle, std::function<void()> onClose = {},
                    bool credentialsPassed = false);
  pipeConn(const pipeConn&) = delete;
  pipeConn& operator=(const pipeConn&) = delete;
  ~pipeConn();

  // Up to size bytes; read = 0 at the end of input. Fails with readTimedOut once the read
  // deadline has passed. Linux: the bytes of one read come from one writer (lastSender).
  PipeError Read(char* data, std::size_t size, std::size_t& read);
  // All of data.
  PipeError Write(std::string_view data);
  // Flushes (Windows: waits until the client has read every reply, at most until the read
  // deadline), disconnects, closes the client's process handle, closes the instance. Only the
  // first call acts.
  void Close();
  // Makes a read, write or flush that blocks in another thread end (the connection is still
  // closed by its owner).
  void Interrupt();
  // The connection stops counting among those served (it is held open without being served):
  // onClose runs now instead of at the close.
  void releaseInstance();

  // Reads started after the deadline fail with readTimedOut, and one under way ends there.
  void setReadDeadline(Clock::time_point deadline) { _deadline = deadline; }
  // The writer of the bytes the last read gave; none where the system does not tell.
  const std::optional<MessageSender>& lastSender() const { return _sender; }
  // When the connection was accepted.
  Clock::time_point accepted() const { return _accepted; }

  NativeHandle handle() const { return _handle; }
  // The client's process, stored by the identity step and closed with the connection.
  OwnedHandle& client() { return _client; }

 private:
  std::mutex _mu;  // Close against Interrupt from another thread
  NativeHandle _handle;
  OwnedHandle _client;
  std::function<void()> _onClose;
  bool _closed = false;  // under _mu
  const Clock::time_point _accepted = Clock::now();
  std::optional<Clock::time_point> _deadline;
  std::optional<MessageSender> _sender;
  // Linux: a reply was written since the last read, so the next bytes are not there yet (the
  // read waits first rather than trying).
  [[maybe_unused]] bool _replied = false;
  // Windows: the event of the connection's overlapped operations.
  [[maybe_unused]] NativeHandle _event = invalidHandle;
};

}  // namespace qox::helper
