#pragma once

#include <string>

#include "helper/pipe_conn.h"

// Where the helper finds itself, its engine and its pipe on the system it runs on.
namespace qox::helper {

// The full path of the helper's own executable.
PipeError ownExecutable(std::string& path);

// Windows: \\.\pipe\qox-helper. Linux: helper.sock in $RUNTIME_DIRECTORY (the service
// manager's runtime folder), else in /run/qox.
std::string pipeName();

// The engine program's file name beside the helper: sing-box.exe on Windows, else sing-box.
std::string engineProgramName();

}  // namespace qox::helper
