#pragma once

#include "helper/pipe_conn.h"
#include "helper/pipe_listener.h"
#include "helper/runner.h"

// The request protocol over the helper's pipe: one JSON request per line, one JSON reply per
// line, the requests of one connection served in order, connections served in parallel.
namespace qox::helper {

// The longest request line, without its line feed.
inline constexpr std::size_t maxRequestLine = 65535;

// The accept loop: serves each client in a task of its own until the listener is closed, then
// ends the connections still open, waits for their tasks and gives listenerClosed. A failed
// instance is logged "serve: ..." and serving goes on.
PipeError serve(pipeListener& listener, runner& engine);

// Serves one connection to its end and closes it: takes the caller's identity, then answers
// each line (a last line without a line feed included) until the end of input, a read or
// write failure or a line longer than maxRequestLine, which gets no reply.
void handle(pipeConn& conn, runner& engine);

}  // namespace qox::helper
