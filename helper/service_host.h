#pragma once

#include "helper/pipe_conn.h"

// The program entry's system part: whether the helper runs as a service, and the run in
// either mode.
//
// Linux: a service when systemd started it (INVOCATION_ID is set); SIGTERM is the stop
// request, and the status goes to systemd's notification socket (READY=1 once serving,
// STOPPING=1 at the stop). Started by hand (console mode) SIGINT and SIGTERM stop it the same
// way. Windows: the service QOXHelper under the service control manager; in console mode it
// serves until it is killed.
namespace qox::helper {

PipeError runningAsService(bool& service);

// Runs the service dispatcher (Windows) or the service's control loop (Linux); the exit
// status: 0 after a normal stop, 1 when the dispatcher cannot run ("service: ...") or the
// start failed.
int runService();

// Starts the helper in the foreground; 1 when the start fails ("start: ...").
int runConsole();

}  // namespace qox::helper
