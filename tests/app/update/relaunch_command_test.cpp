// The relaunch commands of both systems as pure values: the Windows path form, the PowerShell
// command whose text holds no part of the program's path, and the Windows command-line quoting.
#include "app/update/relaunch_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qox::app {
namespace {

// Compares the relaunch commands and their quoting with exact expected text and starts no process.
// The script below is the full text expected from relaunchScript(): it polls every two seconds
// until the program's file is newer than at the start and no installer process is left, or four
// minutes have passed, and then starts the program. Both command builders take the path and
// folders as arguments, so either system's command can be checked anywhere, while
// relaunchCommandFor is checked for the system the test runs on. Any edit to the script has to be
// repeated here.
const std::string kGoldenScript =
    "$exe = $env:QOX_RELAUNCH_EXE\n"
    "$before = (Get-Item -LiteralPath $exe -ErrorAction SilentlyContinue).LastWriteTimeUtc\n"
    "$deadline = (Get-Date).AddMinutes(4)\n"
    "while ((Get-Date) -lt $deadline) {\n"
    "  Start-Sleep -Seconds 2\n"
    "  $now = (Get-Item -LiteralPath $exe -ErrorAction SilentlyContinue).LastWriteTimeUtc\n"
    "  $installer = Get-Process -Name 'QOX-update*' -ErrorAction SilentlyContinue\n"
    "  if ($now -and $now -gt $before -and -not $installer) { break }\n"
    "}\n"
    "$start = [System.Diagnostics.ProcessStartInfo]::new($exe); "
    "$start.WorkingDirectory = [System.IO.Path]::GetDirectoryName($exe); "
    "$start.UseShellExecute = $false; [void][System.Diagnostics.Process]::Start($start)";

TEST(RelaunchCommandTest, WindowsPathsUseBackslashesOnly) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"C:/Users/u/AppData/Local/Temp/qox-update/QOX-setup.exe",
       R"(C:\Users\u\AppData\Local\Temp\qox-update\QOX-setup.exe)"},
      {R"(C:\Users\u/AppData\Local/Temp\x.exe)", R"(C:\Users\u\AppData\Local\Temp\x.exe)"},
      {R"(C:\already\fine.exe)", R"(C:\already\fine.exe)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsPath(c.path), c.expected) << c.path;
}

TEST(RelaunchCommandTest, PowerShellTakesThePathFromItsEnvironmentOnly) {
  EXPECT_EQ(relaunchScript(), kGoldenScript);
  // Nine line breaks and none at the end make ten lines; the last line holds three statements.
  EXPECT_EQ(std::count(kGoldenScript.begin(), kGoldenScript.end(), '\n'), 9) << "ten lines";

  // PowerShell also reads the curly apostrophe as a quote and would run $(id) inside double
  // quotes, so this path would break a script it was pasted into.
  const std::string exe = R"(C:\Users\D’Arcy's $(id) x\AppData\Local\QOX\QOX.exe)";
  // The system folder ends in a backslash, and the program path below still has a single one at
  // the join.
  const RelaunchCommand command =
      windowsRelaunchCommand(exe, R"(C:\Windows\system32\)", R"(C:\Users\x\AppData\Local\Temp\)");
  EXPECT_EQ(command.program, R"(C:\Windows\system32\WindowsPowerShell\v1.0\powershell.exe)");
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                      "-Command", kGoldenScript}));
  EXPECT_EQ(command.environment,
            (std::vector<std::pair<std::string, std::string>>{{"QOX_RELAUNCH_EXE", exe}}));
  EXPECT_EQ(command.workingFolder, R"(C:\Users\x\AppData\Local\Temp\)");
  for (const std::string& argument : command.arguments) {
    // "Arcy" is searched for as well, to catch a path whose apostrophe was escaped or replaced.
    for (const char* part : {"D’Arcy", "Arcy", "$(id)", "QOX.exe"}) {
      EXPECT_EQ(argument.find(part), std::string::npos) << part;
    }
  }
}

TEST(RelaunchCommandTest, TheShellScriptTakesItsValuesAsPositionalArguments) {
  const std::string exe = "/home/d'arcy/$(id) ’x/QOX";
  const RelaunchCommand command =
      posixRelaunchCommand(exe, "/tmp", std::chrono::milliseconds(2500), std::chrono::minutes(4));
  EXPECT_EQ(command.program, "/bin/sh");
  // With sh -c the word after the script becomes $0, so the path is $1, the pause $2 and the limit
  // $3. The pause of 2500 ms is given as 2.500000 seconds, and four minutes as 240.
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-c", posixRelaunchScript(),
                                                         "qox-relaunch", exe, "2.500000", "240"}));
  EXPECT_TRUE(command.environment.empty());
  EXPECT_EQ(command.workingFolder, "/tmp");
  EXPECT_EQ(posixRelaunchScript().find("/home"), std::string::npos);
#if !defined(_WIN32)
  // This system's own relaunch.
  EXPECT_EQ(relaunchCommandFor(exe).arguments[3], exe);
  // Here the caller passes no times: the pause is two seconds and the limit again four minutes.
  EXPECT_EQ(relaunchCommandFor(exe).arguments[4], "2.000000");
  EXPECT_EQ(relaunchCommandFor(exe).arguments[5], "240");
#endif
}

#if defined(_WIN32)
// This system's own relaunch: PowerShell from the system folder, the program in its environment.
TEST(RelaunchCommandTest, WindowsRelaunchesThroughThePowerShellOfItsSystemFolder) {
  const std::string exe = R"(C:\Program Files\QOX\QOX.exe)";
  const RelaunchCommand command = relaunchCommandFor(exe);
  // The system folder differs between machines, so just the end of the path is fixed.
  EXPECT_TRUE(command.program.ends_with(R"(\WindowsPowerShell\v1.0\powershell.exe)"))
      << command.program;
  EXPECT_EQ(command.arguments.back(), kGoldenScript);
  EXPECT_EQ(command.environment,
            (std::vector<std::pair<std::string, std::string>>{{"QOX_RELAUNCH_EXE", exe}}));
  EXPECT_FALSE(command.workingFolder.empty());
}
#endif

TEST(RelaunchCommandTest, WindowsCommandLinesQuoteAsCommandLineToArgvReadsThem) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;
  };
  // Quotes are added for an empty argument, whitespace or a quote. Backslashes are doubled just
  // before a quote: the one ending "with space\" would otherwise escape the closing quote, and a
  // backslash followed by a quote becomes three backslashes and the quote. The server path has
  // neither, so its leading pair stays as it is.
  const Case cases[] = {
      {{R"(C:\Windows\powershell.exe)", "-NoProfile"}, R"(C:\Windows\powershell.exe -NoProfile)"},
      {{R"(C:\Program Files\x.exe)", ""}, R"("C:\Program Files\x.exe" "")"},
      {{"a \"quoted\" word"}, R"("a \"quoted\" word")"},
      {{R"(plain\)", R"(with space\)"}, R"(plain\ "with space\\")"},
      {{R"(back\"quote)"}, R"("back\\\"quote")"},
      {{"two\nlines"}, "\"two\nlines\""},
      {{R"(\\server\share\x)"}, R"(\\server\share\x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(c.arguments), c.expected);
}

}  // namespace
}  // namespace qox::app
