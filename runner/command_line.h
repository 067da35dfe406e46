#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qox::runner {

// The command-line arguments after the program name, as UTF-8 (an argument that cannot be
// converted becomes an empty string). On Linux the arguments already are the bytes given; on
// Windows they are read again from the process's command line and argc/argv are not used.
std::vector<std::string> CommandLineArgsUtf8(int argc, char** argv);

// The link this start was given: its one argument, when that begins with a link scheme.
std::optional<std::string> ReadStartupLink(int argc, char** argv);

#if defined(_WIN32)
// NUL-terminated UTF-16 as UTF-8; empty for a null pointer or text that is not valid UTF-16.
std::string WideToUtf8(const wchar_t* text);
#endif

}  // namespace qox::runner
