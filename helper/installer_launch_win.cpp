// windows.h must come first.
#include <windows.h>

#include <string>
#include <vector>

#include "helper/installer_launch.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

using IsProcessInJobFunction = BOOL(WINAPI*)(HANDLE, HANDLE, PBOOL);

// IsProcessInJob, bound by name from kernel32.dll as found in the system folder only.
IsProcessInJobFunction isProcessInJob() {
  static const IsProcessInJobFunction function = [] {
    const HMODULE kernel = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (kernel == nullptr) return IsProcessInJobFunction{};
    return reinterpret_cast<IsProcessInJobFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsProcessInJob")));
  }();
  return function;
}

}  // namespace

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::size_t size = wcslen(entry);
    entries.push_back(narrowText(entry, static_cast<int>(size)));
    entry += size + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

bool inJob() {
  const IsProcessInJobFunction function = isProcessInJob();
  if (function == nullptr) return false;
  BOOL result = FALSE;
  return function(GetCurrentProcess(), nullptr, &result) && result;
}

UpdateError launchDetached(const InstallerLaunch& launch) {
  const bool breakAway = inJob();
  std::wstring program;
  std::wstring commandLine;
  std::wstring folder;
  if (!wideName(launch.program, program) || !wideName(launch.commandLine, commandLine) ||
      !wideName(launch.folder, folder)) {
    return windowsErrorText(ERROR_INVALID_PARAMETER);
  }
  std::u16string block;
  if (UpdateError error = environmentBlock(launch.environment, block)) return error;
  std::vector<wchar_t> environment(block.begin(), block.end());
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');

  // Detached, without a console or window, in a process group of its own; outside the job
  // that would kill it with the helper (and with the engine); no handle of the helper's is
  // inherited.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (breakAway) flags |= CREATE_BREAKAWAY_FROM_JOB;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                      environment.data(), folder.c_str(), &startup, &process)) {
    return "update: start installer: " + windowsErrorText(GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

}  // namespace qox::helper
