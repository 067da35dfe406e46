// What the sing-box stand-in needs from the system, for POSIX and for Windows: TCP sockets
// (BSD sockets, or Winsock 2), the words for a socket error as the engine prints them, and the
// facts about its own process that it reports at start.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// (winsock2.h before windows.h)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace standin {

#ifdef _WIN32

using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
inline const Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kInvalidArgument = WSAEINVAL;

// Winsock wants to be started before the first socket.
inline void startSockets() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

// Not inherited by child processes, as SOCK_CLOEXEC makes it on POSIX.
inline Socket openStreamSocket(int family) {
  return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Nothing on Windows: SO_REUSEADDR there lets a second program bind a port that another one is
// listening on, where a listener must find the port taken.
inline void allowRebind(Socket) {}

inline Socket acceptClient(Socket listener) { return ::accept(listener, nullptr, nullptr); }

inline void closeSocket(Socket socket) { ::closesocket(socket); }

inline int pollSockets(std::vector<PollEntry>& entries, int timeoutMs) {
  return ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeoutMs);
}

inline long sendSome(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

inline long receiveSome(Socket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

inline int socketError() { return WSAGetLastError(); }
inline void setSocketError(int error) { WSASetLastError(error); }

// The system's message for the error, in English where the system has it, without the closing
// line break ("Only one usage of each socket address ... is normally permitted."), else
// "winapi error #N": how the engine words a system error on Windows.
inline std::string socketErrorText(int error) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char text[512];
  DWORD n =
      FormatMessageA(flags, nullptr, static_cast<DWORD>(error),
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  if (n == 0) {
    n = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  }
  if (n == 0) return "winapi error #" + std::to_string(error);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return std::string(text, n);
}

// "pid P ppid Q job yes|no": whether it runs inside a job object, which is how a Windows parent
// keeps its children from outliving it (where a POSIX one gives them a process group).
inline std::string processFacts() {
  const DWORD pid = GetCurrentProcessId();
  DWORD ppid = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == pid) {
        ppid = entry.th32ParentProcessID;
        break;
      }
    }
    CloseHandle(snapshot);
  }
  BOOL inJob = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
  return "pid " + std::to_string(pid) + " ppid " + std::to_string(ppid) + " job " +
         (inJob ? "yes" : "no");
}

inline std::string currentDir() {
  char dir[4096];
  return ::_getcwd(dir, sizeof dir) ? dir : "?";
}

// Standard input is the NUL device: a character device that is no console.
inline bool stdinIsNull() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE &&
         GetFileType(input) == FILE_TYPE_CHAR && !GetConsoleMode(input, &mode);
}

// Windows has no list of a process's open descriptors to read (a parent limits what a child
// inherits with its handle list instead), so there is none to report.
inline std::optional<std::vector<int>> openDescriptors() { return std::nullopt; }

// Standard output and error as they are written, "\n" without a "\r" before it.
inline void plainStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

inline std::tm utcTime(std::time_t time) {
  std::tm parts{};
  ::gmtime_s(&parts, &time);
  return parts;
}

#else

using Socket = int;
using PollEntry = pollfd;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kInvalidArgument = EINVAL;

inline void startSockets() {}

inline Socket openStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

inline void allowRebind(Socket socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

inline Socket acceptClient(Socket listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline void closeSocket(Socket socket) { ::close(socket); }

inline int pollSockets(std::vector<PollEntry>& entries, int timeoutMs) {
  return ::poll(entries.data(), entries.size(), timeoutMs);
}

inline long sendSome(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

inline long receiveSome(Socket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

inline int socketError() { return errno; }
inline void setSocketError(int error) { errno = error; }

// The C library's message with a lower-case first letter ("address already in use"), as the
// engine words it.
inline std::string socketErrorText(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return reason;
}

// "pid P ppid Q pgid G".
inline std::string processFacts() {
  return "pid " + std::to_string(::getpid()) + " ppid " + std::to_string(::getppid()) + " pgid " +
         std::to_string(::getpgrp());
}

inline std::string currentDir() {
  char dir[4096];
  return ::getcwd(dir, sizeof dir) ? dir : "?";
}

// Standard input is /dev/null.
inline bool stdinIsNull() {
  struct stat in {
  }, null{};
  return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

// The open descriptors, in order.
inline std::optional<std::vector<int>> openDescriptors() {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

inline void plainStandardStreams() {}

inline std::tm utcTime(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  return parts;
}

#endif

}  // namespace standin
