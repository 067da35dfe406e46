#include <QString>

#include "runner/command_line.h"
#include "runner/startup_link.h"

namespace qox::runner {

std::vector<std::string> CommandLineArgsUtf8(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::optional<std::string> ReadStartupLink(int argc, char** argv) {
  std::vector<std::string> arguments = CommandLineArgsUtf8(argc, argv);
  // The link goes on as text: bytes that are not UTF-8 become U+FFFD, as an unpaired surrogate
  // does on Windows.
  for (std::string& argument : arguments) {
    argument = QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size()))
                   .toUtf8()
                   .toStdString();
  }
  return LinkFromArguments(arguments);
}

}  // namespace qox::runner
