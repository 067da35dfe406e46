// A GUI program, as QOX.exe is, that opens the console the way the runner's first start does
// (AttachConsoleForDebugger), writes a line to each standard stream, and reports to the file
// named by its one argument what it found:
//   debugger 0|1        IsDebuggerPresent
//   processes N         the processes attached to its console (0: it has none)
//   shares-console-with PID  one line per other process attached to the same console
//   printf 0|1, stderr 0|1, cout 0|1   whether that line is on the console's screen
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "runner/console.h"

namespace {

// What the console's screen buffer shows, row after row; empty without a console.
std::wstring consoleScreen() {
  const HANDLE out =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  std::wstring screen;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(out, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    screen.assign(cells, L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(out, screen.data(), cells, COORD{0, 0}, &read)) read = 0;
    screen.resize(read);
  }
  CloseHandle(out);
  return screen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qox::runner::AttachConsoleForDebugger();
  std::printf("qox-probe-printf\n");
  std::fflush(stdout);
  std::fprintf(stderr, "qox-probe-stderr\n");
  std::fflush(stderr);
  std::cout << "qox-probe-cout" << std::endl;

  std::vector<DWORD> processes(16);
  const DWORD count = GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size()));
  const std::wstring screen = consoleScreen();
  std::ofstream report(argv[1]);
  report << "debugger " << (IsDebuggerPresent() ? 1 : 0) << '\n';
  report << "processes " << count << '\n';
  for (DWORD i = 0; i < count && i < processes.size(); ++i) {
    if (processes[i] != GetCurrentProcessId())
      report << "shares-console-with " << processes[i] << '\n';
  }
  for (const char* stream : {"printf", "stderr", "cout"}) {
    const std::string marker = std::string("qox-probe-") + stream;
    report << stream << ' '
           << (screen.find(std::wstring(marker.begin(), marker.end())) != std::wstring::npos)
           << '\n';
  }
  return 0;
}
