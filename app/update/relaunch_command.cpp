/*
 * Builds, as plain data, the command that starts the program again once an installer has replaced
 * it. windowsRelaunchCommand and posixRelaunchCommand each pair a fixed script with the program's
 * path, passed beside the script, so quotes or blanks in a path are never parsed as script. On
 * Linux the period and limit travel as formatted arguments, while the PowerShell script has its
 * own fixed times. windowsCommandLine joins an argument list into the single string that Windows
 * process creation takes.
 */
#include "app/update/relaunch_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qox::app {
namespace {

// Ten lines; the only value it reads is the program's path, from the environment, always as
// a literal path.
constexpr const char* kPowerShellScript =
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

// $1 the program, $2 the period (seconds), $3 the limit (whole seconds; the wait ends within a
// second after it).
constexpr const char* kShellScript =
    "exe=$1 period=$2 limit=$3\n"
    "stamp() { v=$(stat -L -c %.9Z -- \"$exe\" 2>/dev/null) && printf '%s\\n' \"${v%.*}${v#*.}\"; "
    "}\n"
    "installer_runs() {\n"
    "  for f in /proc/[0-9]*/comm; do\n"
    "    read -r n <\"$f\" 2>/dev/null || continue\n"
    "    case $n in QOX-update*) return 0 ;; esac\n"
    "  done\n"
    "  return 1\n"
    "}\n"
    "before=$(stamp)\n"
    "began=$(date +%s)\n"
    "while [ $(($(date +%s) - began)) -le \"$limit\" ]; do\n"
    "  sleep \"$period\"\n"
    "  now=$(stamp)\n"
    "  if [ -n \"$now\" ] && [ \"$now\" -gt \"${before:-0}\" ] && ! installer_runs; then break; "
    "fi\n"
    "done\n"
    "cd \"${exe%/*}/\" 2>/dev/null || cd /\n"
    "exec \"$exe\"\n";

// Prints a count of microseconds as decimal seconds for sleep. The padding to six digits matters:
// 1050000 gives 1.050000, where an unpadded 1.50000 would mean one and a half seconds. A negative
// duration becomes zero.
std::string seconds(core::Duration duration) {
  const auto micros = std::max<std::int64_t>(duration.count(), 0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000));
  return text;
}

// Rounds up, because the script compares the limit with -le, which takes integers only: 1.5 s is
// passed as 2, and a negative duration as 0.
std::string wholeSeconds(core::Duration duration) {
  const auto rounded = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return std::to_string(std::max<std::int64_t>(rounded, 0));
}

}  // namespace

std::string windowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string relaunchScript() { return kPowerShellScript; }

RelaunchCommand windowsRelaunchCommand(const std::string& executable,
                                       const std::string& systemFolder,
                                       const std::string& temporaryFolder) {
  // Trailing separators are dropped so that the join below adds exactly one: C:/Windows/System32
  // and C:/Windows/System32/ both end up as C:\Windows\System32.
  std::string folder = windowsPath(systemFolder);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return RelaunchCommand{
      folder + "\\WindowsPowerShell\\v1.0\\powershell.exe",
      {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", relaunchScript()},
      {{kRelaunchExeVariable, executable}},
      temporaryFolder,
  };
}

std::string posixRelaunchScript() { return kShellScript; }

RelaunchCommand posixRelaunchCommand(const std::string& executable,
                                     const std::string& temporaryFolder, core::Duration period,
                                     core::Duration limit) {
  // With sh -c, the first argument after the script becomes $0, so a name has to stand there for
  // the executable to arrive as $1, the period as $2 and the limit as $3.
  return RelaunchCommand{
      "/bin/sh",
      {"-c", posixRelaunchScript(), "qox-relaunch", executable, seconds(period),
       wholeSeconds(limit)},
      {},
      temporaryFolder,
  };
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    // An empty argument needs quotes too, or it would vanish from the parsed list. The PowerShell
    // script, with its blanks and newlines, takes the quoted path.
    const bool plain =
        !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos;
    if (plain) {
      line += argument;
      continue;
    }
    line += '"';
    // Backslashes are counted first and written later, because their meaning depends on what
    // follows: one before a quote comes out as three and then the quote, while one before a letter
    // stays one.
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Backslashes before a quote are doubled, and the quote itself escaped.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Backslashes before the closing quote are doubled.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace qox::app
