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

namespace {

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const HANDLE pipe =
      CreateFileW(wide(argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  const std::string request = std::string(argv[2]) + "\n";
  std::size_t expected = 0;
  for (const char c : request) expected += c == '\n' ? 1 : 0;
  DWORD written = 0;
  WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  std::string replies;
  std::size_t lines = 0;
  char buffer[4096];
  DWORD got = 0;
  while (lines < expected && ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) lines += buffer[i] == '\n' ? 1 : 0;
    replies.append(buffer, got);
  }
  CloseHandle(pipe);
  std::ofstream(argv[3], std::ios::binary) << replies;
  return 0;
}
