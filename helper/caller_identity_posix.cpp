#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/helper_text.h"

namespace qox::helper {

namespace {

constexpr std::string_view sidPrefix = "S-1-22-1-";

// The peer's pidfd, taken from the socket itself (Linux 6.5): the process that connected,
// without a look-up by pid that a reused pid could answer. Defined here where the C library's
// headers are older than the kernel; the value is the one of the common socket options.
#if !defined(SO_PEERPIDFD) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                               defined(__arm__) || defined(__riscv))
#define SO_PEERPIDFD 77
#endif

// A namespace of a process through its pidfd (Linux 6.11): a descriptor of the namespace.
constexpr unsigned long pidfdGetPidNamespace = _IO(0xFF, 5);
constexpr unsigned long pidfdGetUserNamespace = _IO(0xFF, 9);

struct NamespaceId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const NamespaceId&) const = default;
};

enum class NamespaceKind { user, pid };

const char* nameOf(NamespaceKind kind) { return kind == NamespaceKind::user ? "user" : "pid"; }

// The helper's own, read once.
const NamespaceId& ownNamespace(NamespaceKind kind) {
  static const auto read = [](const char* path) {
    struct stat info {};
    NamespaceId id;
    if (::stat(path, &info) == 0) id = {info.st_dev, info.st_ino};
    return id;
  };
  static const NamespaceId user = read("/proc/self/ns/user");
  static const NamespaceId pid = read("/proc/self/ns/pid");
  return kind == NamespaceKind::user ? user : pid;
}

// Whether the system answers namespace queries on a pidfd; cleared at the first that it does
// not understand.
std::atomic<bool> pidfdNamespaces{true};

// The namespace of the process behind pidfd (pid is its number here), or the errno why not.
int namespaceOf(int pidfd, std::int64_t pid, NamespaceKind kind, NamespaceQuery query,
                NamespaceId& id) {
  if (query != NamespaceQuery::procfs && pidfdNamespaces.load(std::memory_order_relaxed)) {
    // The argument must be 0.
    const int fd = ::ioctl(
        pidfd, kind == NamespaceKind::user ? pidfdGetUserNamespace : pidfdGetPidNamespace, 0);
    if (fd >= 0) {
      struct stat info {};
      const int failed = ::fstat(fd, &info) == 0 ? 0 : errno;
      ::close(fd);
      if (failed == 0) id = {info.st_dev, info.st_ino};
      return failed;
    }
    if (errno != ENOTTY && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    if (query == NamespaceQuery::pidfd) return errno;
    pidfdNamespaces.store(false, std::memory_order_relaxed);
  }
  // By the process's /proc entry: the pidfd still open on a running process afterwards proves
  // the entry was its own (its pid cannot have been reused meanwhile).
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + nameOf(kind);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? ESRCH : errno;
  if (!processRunning(static_cast<NativeHandle>(pidfd))) return ESRCH;
  id = {info.st_dev, info.st_ino};
  return 0;
}

// Whether uid has an account (a passwd entry); answers are kept a minute, so a flood of
// connections reads the account database once per user.
bool hasAccount(uid_t uid) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kept = std::chrono::minutes(1);
  constexpr std::size_t maxKept = 4096;
  static std::mutex mu;
  static std::unordered_map<uid_t, std::pair<bool, Clock::time_point>> known;
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard lock(mu);
    const auto found = known.find(uid);
    if (found != known.end() && now - found->second.second < kept) return found->second.first;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // An account that cannot be read counts as none: the cap holds either way.
  const bool account = error == 0 && found != nullptr;
  const std::lock_guard lock(mu);
  if (known.size() >= maxKept) known.clear();
  known[uid] = {account, now};
  return account;
}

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

// Whether the system gives a socket's peer as a pidfd (SO_PEERPIDFD): -1 not known yet.
std::atomic<int> peerPidfds{-1};

// Opens the process that connected on fd (pid is its id) into client.
CallerError openConnectedProcess(int fd, pid_t pid, OwnedHandle& client) {
  long pidfd = -1;
  bool byPid = true;
#ifdef SO_PEERPIDFD
  int peer = -1;
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &peer, &size) == 0) {
    pidfd = peer;
    byPid = false;
  } else {
    byPid = errno == ENOPROTOOPT || errno == EINVAL;
  }
#endif
  peerPidfds.store(byPid ? 0 : 1, std::memory_order_relaxed);
  // Systems without the option: opened by the pid, which names the connecting process as long
  // as it runs (so it is opened at once, see connectedPeer).
  if (byPid) pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) return "open client process: " + errnoText(errno);
  client.reset(static_cast<NativeHandle>(pidfd));
  return std::nullopt;
}

}  // namespace

CallerError connectedPeer(NativeHandle conn, OwnedHandle& client, peer& out) {
  out = peer{};
  const int fd = static_cast<int>(conn);
  if (conn < 0 || conn > INT_MAX || !isUnixStream(fd)) return "not a pipe connection";
  ConnectionAccount account;
  if (CallerError error = connectionAccount(conn, account)) {
    return "pipe client pid: " + error->substr(error->find(": ") + 2);
  }
  if (CallerError error = connectedPeer(conn, account, client, out)) return error;
  return openPeerProcess(conn, client, out);
}

CallerError connectedPeer(NativeHandle conn, const ConnectionAccount& account, OwnedHandle& client,
                          peer& out) {
  out = peer{};
  if (!account.credentials) return connectedPeer(conn, client, out);
  if (account.pid <= 0) return "pipe client pid: the client's process is not visible here";
  const auto uid = static_cast<uid_t>(account.uid);
  out.sid = std::string(sidPrefix) + std::to_string(uid);
  out.elevated = tokenElevated && tokenElevated(static_cast<std::intptr_t>(uid));
  out.pipe = conn;
  out.pid = account.pid;
  // Where the socket gives its peer as a pidfd, that names the connecting process whenever it
  // is asked, so it is asked only by a request that needs it (openPeerProcess); where the
  // process must be found by its pid, that is done at once.
  if (peerPidfds.load(std::memory_order_relaxed) != 1) return openPeerProcess(conn, client, out);
  return std::nullopt;
}

CallerError openPeerProcess(NativeHandle conn, OwnedHandle& client, peer& caller) {
  if (caller.process != invalidHandle) return std::nullopt;
  if (caller.pid <= 0 || conn < 0 || conn > INT_MAX) return "client process unknown";
  if (CallerError error =
          openConnectedProcess(static_cast<int>(conn), static_cast<pid_t>(caller.pid), client)) {
    return error;
  }
  caller.process = client.get();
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
  out.exempt = cred.uid == 0;
  out.credentials = true;
  out.uid = cred.uid;
  out.pid = cred.pid;
  // Uids without an account (a user's subordinate uids among them) count as one user.
  out.sid = out.exempt || hasAccount(cred.uid) ? std::string(sidPrefix) + std::to_string(cred.uid)
                                               : std::string();
  return std::nullopt;
}

CallerError checkNamespaces(NativeHandle process, std::int64_t pid, bool pidNamespaceToo,
                            bool& foreign, NamespaceQuery query) {
  foreign = false;
  const std::string name = "process " + std::to_string(pid);
  for (const NamespaceKind kind : {NamespaceKind::user, NamespaceKind::pid}) {
    if (kind == NamespaceKind::pid && !pidNamespaceToo) break;
    NamespaceId id;
    if (const int error = namespaceOf(static_cast<int>(process), pid, kind, query, id)) {
      return name + ": " + (error == ESRCH ? "the process has ended" : errnoText(error));
    }
    if (!(id == ownNamespace(kind))) {
      foreign = true;
      return name + " runs in another " + nameOf(kind) + " namespace";
    }
  }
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
