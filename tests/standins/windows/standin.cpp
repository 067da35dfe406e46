// A stand-in for the programs the helper starts on Windows, chosen by its arguments, and for
// PowerShell, which the app starts to relaunch itself, chosen by its name.
//
//   sing-box.exe run -c PATH   the engine: writes one line to its standard output (the engine
//                              log): "engine pid=<pid> in-job=<0|1> config=<PATH> cwd=<folder>",
//                              where in-job says whether it sat in a job before it ran a line of
//                              its own. Then, when the configuration holds "exit:N" (in a
//                              tag, which the configuration check lets through), exits with
//                              code N at once; otherwise waits until it is killed.
//   anything else              the installer: writes "<its own path>.record" (written aside,
//                              then renamed) with its command line, working folder, TMP, TEMP and
//                              whether it runs in a job, one per line; exits with code 0.
// Named powershell.exe it is PowerShell instead, whatever its arguments: it writes
// "<its own path>.record" (aside, then renamed) as one JSON object, {"arguments": each argument
// after the program's name as CommandLineToArgvW splits them, "folder": its working folder,
// "QOX_RELAUNCH_EXE": that variable or null}, runs no script and exits with code 0.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <shellapi.h>

#include <nlohmann/json.hpp>

namespace {

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? narrow(value) : std::string("(unset)");
}

std::string workingFolder() {
  wchar_t folder[32768];
  return GetCurrentDirectoryW(32768, folder) > 0 ? narrow(folder) : std::string();
}

bool inJob() {
  BOOL result = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &result) && result;
}

// Writes the text to "<own path>.record": aside first, then renamed, so a reader never sees a
// part of it.
void writeRecord(const std::string& text) {
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  const std::wstring record = std::wstring(self) + L".record";
  const std::wstring aside = record + L".part";
  std::ofstream(std::filesystem::path(aside), std::ios::binary) << text;
  MoveFileExW(aside.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool namedPowerShell() {
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  return _wcsicmp(std::filesystem::path(self).filename().c_str(), L"powershell.exe") == 0;
}

void playPowerShell(int argc, wchar_t** argv) {
  nlohmann::ordered_json record = {{"arguments", nlohmann::ordered_json::array()},
                                   {"folder", workingFolder()},
                                   {"QOX_RELAUNCH_EXE", nullptr}};
  for (int i = 1; i < argc; ++i) record["arguments"].push_back(narrow(argv[i]));
  if (const std::string exe = environment(L"QOX_RELAUNCH_EXE"); exe != "(unset)") {
    record["QOX_RELAUNCH_EXE"] = exe;
  }
  writeRecord(record.dump());
}

}  // namespace

int main() {
  const bool jobAtStart = inJob();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (namedPowerShell()) {
    playPowerShell(argc, argv);
    return 0;
  }
  if (argc == 4 && std::wstring(argv[1]) == L"run" && std::wstring(argv[2]) == L"-c") {
    const std::string config = narrow(argv[3]);
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("engine pid=%lu in-job=%d config=%s cwd=%s\n", GetCurrentProcessId(),
                jobAtStart ? 1 : 0, config.c_str(), workingFolder().c_str());
    std::fflush(stdout);
    std::ifstream in(std::filesystem::path(argv[3]), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    const std::size_t exit = content.find("exit:");
    if (exit != std::string::npos) {
      return static_cast<int>(std::strtoul(content.c_str() + exit + 5, nullptr, 0));
    }
    Sleep(INFINITE);
    return 0;
  }
  std::ostringstream out;
  out << narrow(GetCommandLineW()) << '\n'
      << workingFolder() << '\n'
      << environment(L"TMP") << '\n'
      << environment(L"TEMP") << '\n'
      << (jobAtStart ? "in-job" : "no-job") << '\n';
  writeRecord(out.str());
  return 0;
}
