#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "helper/owned_handle.h"
#include "helper/pipe_conn.h"

// The helper's only entrance. Windows: the named pipe \\.\pipe\qox-helper, the first instance
// created with FILE_FLAG_FIRST_PIPE_INSTANCE (so start-up fails when another process holds the
// name), full access for LocalSystem and Administrators, read and write without the right to
// create instances for interactive users. Linux: the Unix stream socket helper.sock (mode 0666)
// in a runtime folder that must be a real folder owned by the helper and writable by nobody
// else, so no user can put another socket in its place.
namespace qox::helper {

// The error Accept gives once the listener is closed; the accept loop ends on it quietly.
inline constexpr std::string_view listenerClosed = "pipe listener closed";

// At most this many connections are served at once; a further client waits until one ends.
inline constexpr int maxPipeInstances = 255;

class pipeListener {
 public:
  pipeListener(const pipeListener&) = delete;
  pipeListener& operator=(const pipeListener&) = delete;
  ~pipeListener();

  // Starts listening on name. Errors: "pipe security: ..." (the access rules cannot be set up),
  // "create pipe: ...".
  static PipeError listenPipe(std::string_view name, std::unique_ptr<pipeListener>& out);

  // The next connected client, or an error ("create pipe: ...", "connect pipe: ...", or
  // listenerClosed). Several threads may wait in Accept at once: on Linux each waits in the
  // system's accept for a client of its own; on Windows one at a time waits on an instance.
  PipeError Accept(std::unique_ptr<pipeConn>& conn);
  // Stops accepting and wakes every waiting Accept; always succeeds.
  void Close();

  const std::string& name() const { return _name; }

  // Whether a connection held open without being served costs only a descriptor (Linux: an
  // accepted socket, outside the limit of instances served), not one of the pipe's limited
  // instances (Windows).
  static bool holdsCheaply();

 private:
  // What the listener and its connections share: a connection may outlive the listener.
  struct Instances {
    std::mutex mu;
    std::condition_variable slots;
    bool closed = false;  // set by Close
    int live = 0;         // connections not yet closed
  };

  explicit pipeListener(std::string name) : _name(std::move(name)) {}

  const std::string _name;
  const std::shared_ptr<Instances> _instances = std::make_shared<Instances>();
  OwnedHandle _handle;  // Linux: the listening socket
  OwnedHandle _wake;    // Windows: an event that wakes a waiting Accept
  // Windows: one Accept at a time waits on an instance.
  [[maybe_unused]] std::mutex _accepting;
  // Windows: the security of every instance, and the first instance, made by listenPipe and
  // taken by the first Accept.
  std::shared_ptr<void> _security;
  [[maybe_unused]] NativeHandle _firstInstance = invalidHandle;
};

}  // namespace qox::helper
