#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "helper/caller_identity.h"
#include "helper/pipe_conn.h"
#include "helper/pipe_listener.h"
#include "helper/refusal_limiter.h"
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
  // Connections one user (but root / LocalSystem) may hold at once; further ones are refused.
  int connectionsPerUser = 16;
  // Where refusals are logged, bounded per user; none: the helper's own.
  RefusalLimiter* refusals = nullptr;
  // A connection refused by the limit above is held open without a reply for this long (where that
  // costs only a descriptor), so that the client cannot come back at once; at most this many for
  // one user and for all (further ones are closed at once).
  std::chrono::milliseconds refusedHold = std::chrono::seconds(10);
  int refusedHeldPerUser = 1024;
  int refusedHeldTotal = 4096;
};

// The accept loop: serves each client in a thread of its own (the one that accepted it: idle
// threads wait in Accept themselves, and two are kept waiting while others serve, started
// ahead of the clients that take them) until the listener is closed, then ends the connections
// still open, waits for their threads and gives listenerClosed. A failed instance is logged
// "serve: ..." and serving goes on. A thread serves one connection at a time, so a slow client
// holds up no other; threads are bounded by the connections served at once. The calling thread
// serves too.
PipeError serve(pipeListener& listener, runner& engine, ServeLimits limits = {});

// Serves one connection to its end and closes it: takes the caller's identity, then answers
// each line until the end of input, a
// read or write failure, a line longer than maxRequestLine, or a line not complete in time
// (both get no reply). A last line that the end of input ends is served only as a status
// request. Each checked request is judged by the process that wrote all of its line, line feed
// included. account: what the accept took of the connection's client already (none: it is
// asked here); refusals are logged under its user (by default the caller's SID).
void handle(pipeConn& conn, runner& engine, const ServeLimits& limits = {},
            const ConnectionAccount* account = nullptr);

}  // namespace qox::helper
