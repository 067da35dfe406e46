// The first start's console over the real calls: a GUI program started from a console joins it;
// one started without a console under a debugger opens its own, with the standard output and
// error (C and C++ streams) on it; one started without either stays without a console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::runner {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

struct ProbeReport {
  bool read = false;
  bool debugger = false;
  DWORD processes = 0;
  std::vector<DWORD> sharedWith;
  bool printfShown = false;
  bool stderrShown = false;
  bool coutShown = false;
};

ProbeReport readReport(const fs::path& file) {
  ProbeReport report;
  std::ifstream in(file);
  for (std::string key; in >> key;) {
    report.read = true;
    unsigned long value = 0;
    in >> value;
    if (key == "debugger") report.debugger = value != 0;
    if (key == "processes") report.processes = value;
    if (key == "shares-console-with") report.sharedWith.push_back(value);
    if (key == "printf") report.printfShown = value != 0;
    if (key == "stderr") report.stderrShown = value != 0;
    if (key == "cout") report.coutShown = value != 0;
  }
  return report;
}

// Runs the program as its debugger until it ends, passing every exception but the initial
// breakpoint on to it; its exit code, or -1 when it did not end within the time.
long runUnderDebugger(const std::wstring& commandLine, DWORD flags) {
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      DEBUG_ONLY_THIS_PROCESS | flags, nullptr, nullptr, &startup, &info)) {
    return -2;
  }
  CloseHandle(info.hThread);
  long exit = -1;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 60000)) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exit = static_cast<long>(event.u.ExitProcess.dwExitCode);
        running = false;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (exit == -1) TerminateProcess(info.hProcess, 9);
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hProcess);
  return exit;
}

// A console of the test's own for the time it lives, its standard handles kept as they were.
class OwnConsole {
 public:
  OwnConsole()
      : _in(GetStdHandle(STD_INPUT_HANDLE)),
        _out(GetStdHandle(STD_OUTPUT_HANDLE)),
        _err(GetStdHandle(STD_ERROR_HANDLE)),
        _made(makeConsole()) {}
  ~OwnConsole() {
    if (_made) FreeConsole();
    SetStdHandle(STD_INPUT_HANDLE, _in);
    SetStdHandle(STD_OUTPUT_HANDLE, _out);
    SetStdHandle(STD_ERROR_HANDLE, _err);
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;
  bool made() const { return _made; }

 private:
  // A program Wine starts from a terminal or pipe is attached to a console without a screen,
  // which it must leave first.
  static bool makeConsole() {
    if (AllocConsole()) return true;
    FreeConsole();
    return AllocConsole() != FALSE;
  }

  HANDLE _in, _out, _err;
  bool _made;
};

class ConsoleWin : public qox::testing::TempDirTest {};

// Runs the probe as the case says and reads its report.
ProbeReport runProbe(const fs::path& reportFile, bool fromConsole, bool debugged) {
  const fs::path probe = win::programFolder() / "qox_win_console_probe.exe";
  long exit = -1;
  if (debugged) {
    exit = runUnderDebugger(L"\"" + probe.wstring() + L"\" \"" + reportFile.wstring() + L"\"",
                            DETACHED_PROCESS);
  } else if (fromConsole) {
    const OwnConsole console;
    EXPECT_TRUE(console.made());
    exit = win::run(probe, {reportFile.wstring()});
  } else {
    win::ChildProcess child;
    EXPECT_TRUE(child.start(probe, {reportFile.wstring()}));
    exit = child.wait(std::chrono::seconds(60));
  }
  EXPECT_EQ(exit, 0);
  return readReport(reportFile);
}

TEST_F(ConsoleWin, AStartJoinsTheConsoleItWasStartedFromOrUnderADebuggerOpensItsOwn) {
  struct Case {
    const char* name;
    bool fromConsole;  // started by a process that has a console
    bool debugged;     // started by its debugger, without a console to join
    bool joinsParent;
    bool ownConsole;
  };
  const Case cases[] = {
      {"from a console", true, false, true, false},
      {"under a debugger, without a console", false, true, false, true},
      {"without a console or a debugger", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeReport report = runProbe(temp.path() / (std::string(c.name).substr(0, 5) + ".txt"),
                                        c.fromConsole, c.debugged);
    ASSERT_TRUE(report.read);
    EXPECT_EQ(report.debugger, c.debugged);
    const bool joined = std::find(report.sharedWith.begin(), report.sharedWith.end(),
                                  GetCurrentProcessId()) != report.sharedWith.end();
    EXPECT_EQ(joined, c.joinsParent);
    EXPECT_EQ(report.processes > 0, c.joinsParent || c.ownConsole) << report.processes;
    if (!c.joinsParent && !c.ownConsole) {
      EXPECT_FALSE(report.printfShown || report.stderrShown || report.coutShown);
    }
  }
}

TEST_F(ConsoleWin, UnderADebuggerTheStandardStreamsWriteOnTheNewConsole_SkippedUnderWine) {
  const ProbeReport report = runProbe(temp.path() / "debugged.txt", false, true);
  ASSERT_TRUE(report.read);
  ASSERT_GT(report.processes, 0u) << "a console of its own";
  if (win::underWine()) {
    GTEST_SKIP() << "Wine 8's C runtime cannot reopen a GUI program's standard streams on "
                    "CONOUT$: freopen gives no stream (and freopen_s still answers 0), so the "
                    "lines stay off the console";
  }
  EXPECT_TRUE(report.printfShown);
  EXPECT_TRUE(report.stderrShown);
  EXPECT_TRUE(report.coutShown);
}

}  // namespace
}  // namespace qox::runner
