#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/time.h"

// How the app is started again after the helper has started an installer: a small script,
// started hidden and detached, waits until the installer has replaced the program (or a
// deadline has passed) and then starts it. The program's path is never part of the script's
// text: it travels as a value (an environment variable on Windows, a positional argument on
// Linux). The builders are pure, so both systems' forms are tested anywhere.
namespace qox::app {

struct RelaunchCommand {
  std::string program;                 // absolute path
  std::vector<std::string> arguments;  // after the program's own name
  // Set for the new process only, on top of the app's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string workingFolder;

  bool operator==(const RelaunchCommand&) const = default;
};

// The environment variable that carries the program's path to the PowerShell script.
inline constexpr const char* kRelaunchExeVariable = "QOX_RELAUNCH_EXE";
// How often the script looks, and how long it waits at most.
inline constexpr core::Duration kRelaunchPeriod = std::chrono::seconds(2);
inline constexpr core::Duration kRelaunchLimit = std::chrono::minutes(4);

// The path with every "/" replaced by "\".
std::string windowsPath(std::string path);

// The PowerShell script: remembers the program's last write time, then every 2 seconds for at
// most 4 minutes reads it again and looks for a process named QOX-update*; leaves when the time
// is later and no such process runs; then starts the program in its own folder.
std::string relaunchScript();

// powershell.exe from the system folder, hidden, with the script; the path in
// QOX_RELAUNCH_EXE; the temporary folder as the working folder.
RelaunchCommand windowsRelaunchCommand(const std::string& executable,
                                       const std::string& systemFolder,
                                       const std::string& temporaryFolder);

// The same steps for /bin/sh: the program's change time (it changes whenever the file is
// replaced, whatever modification time an installer keeps) and processes named QOX-update*
// found through /proc. Arguments: the program, the period and the limit (whole seconds).
std::string posixRelaunchScript();
RelaunchCommand posixRelaunchCommand(const std::string& executable,
                                     const std::string& temporaryFolder,
                                     core::Duration period = kRelaunchPeriod,
                                     core::Duration limit = kRelaunchLimit);

// A Windows command line whose CommandLineToArgvW parse gives back exactly these arguments.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

// This system's command for the running program.
RelaunchCommand relaunchCommandFor(const std::string& executable);

// Starts the command without a shell of ours, without a window and detached from the app; it
// completes as soon as the process runs and never waits for it. Throws std::system_error.
void _startHidden(const RelaunchCommand& command);

}  // namespace qox::app
