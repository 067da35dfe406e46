#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/update_install.h"

// Starting the checked installer copy: detached, not waited for, outside anything that would
// end it with the helper, with nothing of the helper's but its environment (TMP and TEMP
// pointing at the protected temporary folder) and, on Linux, standard streams on /dev/null.
namespace qox::helper {

// What the installer is started with.
struct InstallerLaunch {
  std::string program;  // the installer copy
  // Windows: the whole command line, the program's quoted path first.
  std::string commandLine;
  // Linux: the arguments after the program's own name (the same switches).
  std::vector<std::string> arguments;
  std::string folder;  // the working folder
  std::vector<std::string> environment;
};

// Starts the installer; replaceable in the updater.
using InstallerLauncher = std::function<UpdateError(const InstallerLaunch& launch)>;

// The installer's switches: silent, no message boxes, no restart, running programs closed, no
// start-up prompt, its own log at logPath.
std::vector<std::string> installerArguments(std::string_view logPath);

// "\"<program>\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /SP-
// /LOG=\"<logPath>\"" (one line).
std::string installerCommandLine(std::string_view program, std::string_view logPath);

// The environment without its TMP and TEMP entries (names compared ignoring case; entries
// without a name are kept), TMP and TEMP set to tmp, sorted by the upper-cased entries.
std::vector<std::string> installerEnv(const std::vector<std::string>& environment,
                                      std::string_view tmp);

// The Windows environment block: each entry in UTF-16 and a NUL, then one more NUL. An entry
// holding a NUL character fails ("update: environment: invalid argument").
UpdateError environmentBlock(const std::vector<std::string>& entries, std::u16string& block);

// The helper's own environment as NAME=value entries.
std::vector<std::string> ownEnvironment();

// Windows: whether the helper runs inside a job object (then the installer breaks away from
// it). Linux: false.
bool inJob();

// Starts the installer detached and does not wait for it. Texts: "update: environment: ...",
// "update: start installer: ...", or the bare system text for a NUL in the program, a switch
// or the folder.
UpdateError launchDetached(const InstallerLaunch& launch);

}  // namespace qox::helper
