// Windows form: powershell.exe from the system folder, started without a window, in a process
// group of its own, with the program's path in its environment.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
#include <system_error>
#include <vector>

#include "app/update/relaunch_command.h"

namespace qox::app {
namespace {

// Reads the calling thread's last error, so it belongs right after the call that failed; another
// Windows call in between could overwrite the code.
[[noreturn]] void fail(const std::string& step) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), step);
}

std::wstring wide(const std::string& text, const std::string& step) {
  if (text.empty()) return {};
  // Windows reads these strings up to the first NUL, so a path with one inside would be cut short
  // without notice; it is refused instead.
  if (text.find('\0') != std::string::npos) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), step);
  }
  // The first call measures, the second converts. Because the size is passed explicitly, the
  // length counts no terminator. Malformed UTF-8 makes the call return 0, which ends in fail.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) fail(step);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), length);
  return out;
}

// Unlike wide, this gives an empty string when the conversion fails instead of throwing.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// Windows ignores case in variable names, so environmentBlock compares and sorts in upper case: an
// entry set as PATH replaces an inherited Path.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The app's environment with the command's entries set, sorted as Windows keeps it.
std::vector<wchar_t> environmentBlock(const RelaunchCommand& command) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> names;
  for (const auto& [name, value] : command.environment) {
    names.push_back(upper(wide(name, "environment")));
  }
  if (LPWCH strings = GetEnvironmentStringsW()) {
    // The strings lie one after another, each ended by a NUL, with an empty one at the end; each
    // step skips a text and its terminator.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      // The search starts at 1 because Windows keeps entries such as =C:=C:\folder, whose name
      // itself begins with an equals sign; from 0 that name would come out empty.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring name = upper(text.substr(0, equals));
      if (std::find(names.begin(), names.end(), name) == names.end()) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : command.environment) {
    entries.push_back(wide(name, "environment") + L"=" + wide(value, "environment"));
  }
  std::sort(entries.begin(), entries.end(),
            [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
  std::vector<wchar_t> block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  // This NUL comes on top of the last entry's own and marks the end of the whole block.
  block.push_back(L'\0');
  return block;
}

}  // namespace

RelaunchCommand relaunchCommandFor(const std::string& executable) {
  std::vector<wchar_t> system(MAX_PATH + 1);
  const UINT systemLength = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed, hence the comparison with size().
  if (systemLength == 0 || systemLength >= system.size()) fail("find the system folder");
  std::vector<wchar_t> temporary(MAX_PATH + 2);
  const DWORD temporaryLength =
      GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
  std::string temporaryFolder;
  // A missing temporary folder is not an error: the name stays empty, and _startHidden then passes
  // null, so the child starts in the app's current folder.
  if (temporaryLength != 0 && temporaryLength < temporary.size()) {
    temporaryFolder = narrow(std::wstring(temporary.data(), temporaryLength));
  }
  return windowsRelaunchCommand(executable, narrow(std::wstring(system.data(), systemLength)),
                                temporaryFolder);
}

void _startHidden(const RelaunchCommand& command) {
  const std::string step = "start " + command.program;
  const std::wstring program = wide(command.program, step);
  std::vector<std::string> all{command.program};
  all.insert(all.end(), command.arguments.begin(), command.arguments.end());
  // Not const, because CreateProcessW may write into the command line it is given. The line
  // repeats the program first, since the child expects its own name as argument zero.
  std::wstring line = wide(windowsCommandLine(all), step);
  std::vector<wchar_t> environment = environmentBlock(command);
  const std::wstring folder = wide(command.workingFolder, step);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The environment block is made of wide characters, which CreateProcessW accepts only with
  // CREATE_UNICODE_ENVIRONMENT.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                      environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup,
                      &process)) {
    fail(step);
  }
  // Closing both handles does not end the process; it only gives up the app's references to it,
  // since nothing here waits for it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace qox::app
