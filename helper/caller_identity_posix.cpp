#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/helper_text.h"

namespace qox::helper {

namespace {

constexpr std::string_view sidPrefix = "S-1-22-1-";

// Whether the descriptor has none of the events (nor an error or hang-up) at this moment. A
// signal that interrupts the look (the engine's exit, a timer) asks again rather than reading
// as an event; any other failure counts as one.
bool nothingPending(int fd, short events) {
  struct pollfd poller {
    fd, events, 0
  };
  int ready;
  do {
    ready = ::poll(&poller, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

bool isUnixStream(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) {
    return false;
  }
  size = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// The pid a pidfd refers to, from /proc/self/fdinfo; -1 once the process has ended.
long pidOf(int pidfd) {
  // Read with a descriptor of its own that is closed on exec, as every descriptor of the
  // helper's is (a stream would leave it open across a concurrent start of a child).
  const std::string name = "/proc/self/fdinfo/" + std::to_string(pidfd);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, 4, "Pid:") == 0) return std::strtol(text.c_str() + pos + 4, nullptr, 10);
    pos = end + 1;
  }
  return -1;
}

CallerError homeOf(uid_t uid, std::string& home) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) return errnoText(error);
  if (found == nullptr) return "no account for uid " + std::to_string(uid);
  if (entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') return "account has no home folder";
  char resolved[PATH_MAX];
  if (::realpath(entry.pw_dir, resolved) == nullptr) return errnoText(errno);
  home = resolved;
  return std::nullopt;
}

}  // namespace

CallerError connectedPeer(NativeHandle conn, OwnedHandle& client, peer& out) {
  out = peer{};
  const int fd = static_cast<int>(conn);
  if (conn < 0 || conn > INT_MAX || !isUnixStream(fd)) return "not a pipe connection";
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return "pipe client pid: " + errnoText(errno);
  }
  if (cred.pid <= 0) return "pipe client pid: the client's process is not visible here";
  const long pidfd = ::syscall(SYS_pidfd_open, cred.pid, 0);
  if (pidfd < 0) return "open client process: " + errnoText(errno);
  client.reset(static_cast<NativeHandle>(pidfd));
  out.sid = std::string(sidPrefix) + std::to_string(cred.uid);
  out.elevated = tokenElevated && tokenElevated(static_cast<std::intptr_t>(cred.uid));
  out.process = client.get();
  out.pipe = conn;
  out.pid = cred.pid;
  return std::nullopt;
}

CallerError peerProfile(peer& caller) {
  // The SID is the uid's own (sidPrefix and the uid in decimal), so the account follows from it.
  const std::string_view sid = caller.sid;
  const std::string_view digits =
      sid.substr(0, sidPrefix.size()) == sidPrefix ? sid.substr(sidPrefix.size()) : "";
  uid_t uid = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || failure != std::errc{} || end != digits.data() + digits.size()) {
    return "client profile: no account for " + std::string(sid);
  }
  std::string home;
  if (CallerError error = homeOf(uid, home)) return "client profile: " + *error;
  caller.home = std::move(home);
  return std::nullopt;
}

CallerError connectionAccount(NativeHandle conn, ConnectionAccount& out) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (conn < 0 || conn > INT_MAX ||
      ::getsockopt(static_cast<int>(conn), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return "pipe client: " + errnoText(errno);
  }
  out.sid = std::string(sidPrefix) + std::to_string(cred.uid);
  out.exempt = cred.uid == 0;
  return std::nullopt;
}

CallerError openProcess(std::int64_t pid, OwnedHandle& process) {
  if (pid <= 0 || pid > INT_MAX) return "no such process";
  const long pidfd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (pidfd < 0) return "open client process: " + errnoText(errno);
  process.reset(static_cast<NativeHandle>(pidfd));
  return std::nullopt;
}

bool processRunning(NativeHandle process) {
  // A pidfd turns readable when its process ends.
  return nothingPending(static_cast<int>(process), POLLIN);
}

bool systemClientConnected(NativeHandle pipe) {
  // POLLHUP: the client closed its end (a client that only shut down its writing half still
  // reads replies and counts as connected).
  return nothingPending(static_cast<int>(pipe), 0);
}

bool systemTokenElevated(std::intptr_t token) { return token == 0; }

CallerError imagePath(NativeHandle process, std::string& image) {
  const long pid = pidOf(static_cast<int>(process));
  if (pid <= 0) return "client image: the process has ended";
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n < 0) return "client image: " + errnoText(errno);
  if (static_cast<std::size_t>(n) >= buffer.size()) return "client image: path too long";
  // The pid might have been reused before the read: only a process still alive behind the
  // pidfd proves the link was its own.
  if (!processRunning(process)) return "client image: the process has ended";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() >= deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    return "client image: the program file was deleted";
  }
  image = std::move(path);
  return std::nullopt;
}

}  // namespace qox::helper
