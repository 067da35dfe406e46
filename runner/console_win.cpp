// windows.h must come first.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

#include "runner/console.h"

namespace qox::runner {
namespace {

void AttachNewConsole() {
  // AllocConsole fails when the process already has a console; the streams then stay as they are.
  if (!AllocConsole()) return;
  FILE* stream = nullptr;
  if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

}  // namespace

void AttachConsoleForDebugger() {
  // A parent's console is attached even without a debugger; only when that fails does a debugged
  // process get a new one.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachNewConsole();
}

}  // namespace qox::runner
