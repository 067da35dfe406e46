/*
 * Builds what an installer process is started with: its switches as a list or as one command line,
 * its environment entries, and those entries as a UTF-16 block. Both forms of the switches draw on
 * silentSwitches, so a change there reaches both. environmentBlock keeps the order it is given, so
 * the sorting has to be done by installerEnv beforehand.
 */
#include "helper/installer_launch.h"

#include <algorithm>

#include "helper/helper_text.h"

namespace qox::helper {

namespace {

const std::vector<std::string_view> silentSwitches = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                      "/NORESTART", "/CLOSEAPPLICATIONS", "/SP-"};

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The entry's name, the text before its first "=": TMP or TEMP, in any letter case.
bool namesTemporaryFolder(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  // An entry such as "=C:=C:\work" starts with the sign and so has no name here.
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string name = upperAscii(entry.substr(0, equals));
  return name == "TMP" || name == "TEMP";
}

void appendUtf16(std::u16string& out, char32_t rune) {
  if (rune >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
    rune -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (rune >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (rune & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(rune));
  }
}

}  // namespace

std::vector<std::string> installerArguments(std::string_view logPath) {
  std::vector<std::string> arguments(silentSwitches.begin(), silentSwitches.end());
  // Unquoted, unlike in the command line, because each list element is already one argument.
  arguments.push_back("/LOG=" + std::string(logPath));
  return arguments;
}

std::string installerCommandLine(std::string_view program, std::string_view logPath) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto flag : silentSwitches) line.append(" ").append(flag);
  // The quotes keep a path with blanks in one piece. Nothing is escaped, so the path must not hold
  // a double quote itself.
  line.append(" /LOG=\"").append(logPath).append("\"");
  return line;
}

std::vector<std::string> installerEnv(const std::vector<std::string>& environment,
                                      std::string_view tmp) {
  std::vector<std::string> entries;
  for (const auto& entry : environment) {
    if (!namesTemporaryFolder(entry)) entries.push_back(entry);
  }
  entries.push_back("TMP=" + std::string(tmp));
  entries.push_back("TEMP=" + std::string(tmp));
  // Windows expects its block sorted by name without regard to case; the upper-cased entries
  // compared byte for byte give that order.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    // Entries equal but for ASCII case tie here, and the stable sort keeps them in their given
    // order.
    return upperAscii(a) < upperAscii(b);
  });
  return entries;
}

UpdateError environmentBlock(const std::vector<std::string>& entries, std::u16string& block) {
  std::u16string out;
  for (const auto& entry : entries) {
    // A NUL ends an entry in the block, so one inside would split the entry in two.
    if (entry.find('\0') != std::string::npos) {
      return std::string("update: environment: invalid argument");
    }
    for (std::size_t pos = 0; pos < entry.size();) {
      const Rune rune = decodeRune(entry, pos);
      appendUtf16(out, rune.valid ? rune.value : 0xFFFD);
      pos += rune.size;
    }
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  // Assigned only on success; after an error the caller's block is unchanged.
  block = std::move(out);
  return std::nullopt;
}

}  // namespace qox::helper
