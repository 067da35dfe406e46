#pragma once

#include <chrono>

#include "helper/pipe_conn.h"
#include "helper/pipe_listener.h"
#include "helper/runner.h"

// The request protocol over the helper's pipe: one JSON request per line, one JSON reply per
// line, the requests of one connection served in order, connections served in parallel.
namespace qox::helper {

// The longest request line, without its line feed.
inline constexpr std::size_t maxRequestLine = 65535;

// What one client may take of the helper.
struct ServeLimits {
  // A request line must be complete within this time of the accept (the first line) or of the
  // previous reply (every later one), else the connection is closed without a reply to it.
  std::chrono::milliseconds requestDeadline = std::chrono::seconds(10);
  // Connections one user (but root / LocalSystem) may hold at once; further ones are closed
  // at once.
  int connectionsPerUser = 16;
};

// The accept loop: serves each client in a task of its own until the listener is closed, then
// ends the connections still open, waits for their tasks and gives listenerClosed. A failed
// instance is logged "serve: ..." and serving goes on. A task serves one connection only, so
// a slow client holds up no other; tasks are bounded by the connections served at once.
PipeError serve(pipeListener& listener, runner& engine, ServeLimits limits = {});

// Serves one connection to its end and closes it: takes the caller's identity, then answers
// each line (a last line without a line feed included) until the end of input, a read or
// write failure, a line longer than maxRequestLine, or a line not complete in time (both get
// no reply). Each checked request is judged by the process that wrote it.
void handle(pipeConn& conn, runner& engine,
            std::chrono::milliseconds requestDeadline = ServeLimits{}.requestDeadline);

}  // namespace qox::helper
