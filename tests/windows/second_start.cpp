// A later start of the runner, as the test of the hand-over starts it.
//
// QOX_TEST_MODE=startup-link: writes the start's link (ReadStartupLink) and its arguments
// (CommandLineArgsUtf8), one per line, to the file QOX_TEST_OUT; exit code 0, or 3 without a
// link.
// Otherwise: the second start itself: looks for the running instance's window (5 tries, 100 ms
// apart), hands it the link of its command line, brings it forward; exit code 0 when no box
// would follow, else 10 + the box (not responding, not taken, other session).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/command_line.h"
#include "runner/running_instance.h"
#include "runner/second_start.h"

namespace {

std::wstring environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qox::runner;
  const std::optional<std::string> link = ReadStartupLink(argc, argv);
  if (environment(L"QOX_TEST_MODE") == L"startup-link") {
    std::ofstream out(std::filesystem::path(environment(L"QOX_TEST_OUT")), std::ios::binary);
    out << (link ? *link : std::string("(none)")) << '\n';
    for (const std::string& argument : CommandLineArgsUtf8(argc, argv)) out << argument << '\n';
    return link ? 0 : 3;
  }
  const auto instance = MakeRunningInstance(u"");
  const SecondStartTimings timings(5, std::chrono::milliseconds(100),
                                   std::chrono::milliseconds(3000));
  const auto message = RunSecondStart(link, *instance, timings, [](std::chrono::milliseconds d) {
    Sleep(static_cast<DWORD>(d.count()));
  });
  return message ? 10 + static_cast<int>(*message) : 0;
}
