// A client of the helper's pipe standing in for the app: copied to <root>\QOX.exe it is the
// installed app, under another name it is some other program.
//
//   client PIPE REQUEST_LINE OUT_FILE
// Writes the line and a line feed, reads the replies until the helper closes the connection or
// one reply per request line has come, and writes them to OUT_FILE. Exit code 0, or 2 when the
// pipe cannot be opened.
#include <windows.h>

#include <fstream>
#include <string>

#include "tests/windows/win_support.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const HANDLE pipe =
      CreateFileW(qox::testing::win::wide(argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  const std::string replies =
      qox::testing::win::requestAndReplies(pipe, std::string(argv[2]) + "\n");
  CloseHandle(pipe);
  std::ofstream(argv[3], std::ios::binary) << replies;
  return 0;
}
