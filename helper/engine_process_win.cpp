/*
 * Starts, ends and waits for an engine through the Windows process calls. A start opens the null
 * device and copies the log handle, creates the process suspended with just those two handles,
 * puts it in the shared job and only then lets it run; a failure on the way releases what was
 * taken so far and ends a process already created. The process handle then lives in the object
 * until close, and kill and wait work on it.
 */
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "helper/engine_process.h"
#include "helper/win_text.h"

namespace qox::helper {

namespace {

// One argument by the usual rules of CommandLineToArgvW: quoted when it is empty or holds a
// blank or a quote, back-slashes doubled before a quote and at the end.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Back-slashes are held back until the next character shows whether they stand before a quote:
    // two before a quote become five, two before a letter stay two.
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// The one job object for every engine, created at the first start and never closed: when the
// helper ends for any reason the system closes it and kills every engine in it.
std::mutex jobMu;
HANDLE jobHandle = nullptr;

DirError assignToJob(HANDLE process) {
  std::lock_guard lock(jobMu);
  if (!jobHandle) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return windowsErrorText(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const DWORD error = GetLastError();
      CloseHandle(job);
      return windowsErrorText(error);
    }
    // Set only once the kill limit is in place, so a failed setup leaves null and the next start
    // tries again.
    jobHandle = job;
  }
  if (!AssignProcessToJobObject(jobHandle, process)) return windowsErrorText(GetLastError());
  return std::nullopt;
}

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

DirError EngineProcess::start(const EngineCommand& command, EngineProcess& process) {
  const HANDLE output = reinterpret_cast<HANDLE>(_get_osfhandle(command.output));
  if (output == INVALID_HANDLE_VALUE) return "start sing-box: the engine log is not open";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    return "start sing-box: open NUL: " + windowsErrorText(GetLastError());
  }
  // The handle list takes inheritable handles only, so the log gets an inheritable copy and the
  // original keeps its own setting.
  HANDLE logCopy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &logCopy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    const DWORD error = GetLastError();
    CloseHandle(input);
    return "start sing-box: " + windowsErrorText(error);
  }

  // Only these two handles are inherited, whatever else the helper holds as inheritable.
  HANDLE inherited[2] = {input, logCopy};
  SIZE_T listSize = 0;
  // This first call is meant to fail: it only gives the size the buffer needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBuffer(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  const auto closeAll = [&] {
    CloseHandle(input);
    CloseHandle(logCopy);
  };
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    const DWORD error = GetLastError();
    closeAll();
    return "start sing-box: " + windowsErrorText(error);
  }
  // The list keeps a pointer to inherited, not a copy, so the array must stay alive until the list
  // is deleted.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    closeAll();
    return "start sing-box: " + windowsErrorText(error);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = logCopy;
  startup.StartupInfo.hStdError = logCopy;
  startup.lpAttributeList = list;

  const std::wstring program = wideText(command.program);
  // Kept in a writable string, as CreateProcessW may change the command line it is given.
  std::wstring line;
  appendQuoted(line, program);
  for (const auto& arg : command.args) {
    line += L' ';
    appendQuoted(line, wideText(arg));
  }
  const std::wstring dir = wideText(command.workDir);
  PROCESS_INFORMATION info{};
  // Suspended until it sits in the job: it runs nothing that could outlive the helper.
  const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                      nullptr, dir.c_str(), &startup.StartupInfo, &info);
  // Read before the clean-up calls below, which could overwrite it.
  const DWORD createError = GetLastError();
  DeleteProcThreadAttributeList(list);
  closeAll();
  if (!created) return "start sing-box: " + windowsErrorText(createError);

  if (auto error = assignToJob(info.hProcess)) {
    // TerminateProcess returns before the process has ended; the wait makes sure it is gone when
    // the error is reported.
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return "job object: " + *error;
  }
  if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return "start sing-box: resume: " + windowsErrorText(error);
  }
  CloseHandle(info.hThread);
  // Assigning an empty object first closes the handle that process held before.
  process = EngineProcess();
  process._pid = static_cast<int>(info.dwProcessId);
  process._handle = reinterpret_cast<std::intptr_t>(info.hProcess);
  return std::nullopt;
}

// The check matters: invalidHandle is -1, which Windows reads as the calling process, so without
// it an empty object would end the helper itself. A wait on an engine killed this way reports
// "exit status 1".
void EngineProcess::kill() {
  if (isOpen()) TerminateProcess(asHandle(_handle), 1);
}

// Needs an open process, and leaves the handle open afterwards.
ExitResult EngineProcess::wait() {
  if (WaitForSingleObject(asHandle(_handle), INFINITE) != WAIT_OBJECT_0) {
    return windowsErrorText(GetLastError());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(asHandle(_handle), &code)) return windowsErrorText(GetLastError());
  if (code == 0) return std::nullopt;
  return exitStatusText(code);
}

// Drops the handle without ending the engine; the reset makes a second call do nothing.
void EngineProcess::close() {
  if (_handle != invalidHandle) CloseHandle(asHandle(_handle));
  _handle = invalidHandle;
  _pid = 0;
}

}  // namespace qox::helper
