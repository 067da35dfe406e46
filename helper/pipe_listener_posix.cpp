#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/caller_path.h"
#include "helper/helper_text.h"
#include "helper/pipe_listener.h"

namespace qox::helper {

namespace {

int fdOf(const OwnedHandle& handle) { return static_cast<int>(handle.get()); }

// The socket's folder: created 0755 when missing; it must be a real folder owned by the
// helper that nobody else may write to, or another user could put a socket of theirs in place
// of the helper's.
PipeError secureRuntimeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return "create " + dir + ": " + errnoText(errno);
  }
  const OwnedHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return "open " + dir + ": " + errnoText(errno);
  struct stat info {};
  if (::fstat(fdOf(folder), &info) != 0) return "inspect " + dir + ": " + errnoText(errno);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return dir + " must be a folder of the helper's that nobody else can write to";
  }
  return std::nullopt;
}

// A socket left at the path by an earlier run is removed; one that still answers belongs to
// a running helper, and anything else is not the helper's to remove.
PipeError clearStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "inspect " + path + ": " + errnoText(errno);
  }
  if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
  const OwnedHandle probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return "probe " + path + ": " + errnoText(errno);
  if (::connect(fdOf(probe), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN) {
    return path + " is served by another process";
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return "remove stale " + path + ": " + errnoText(errno);
  }
  return std::nullopt;
}

}  // namespace

pipeListener::~pipeListener() { Close(); }

PipeError pipeListener::listenPipe(std::string_view name, std::unique_ptr<pipeListener>& out) {
  const std::string path(name);
  if (auto error = secureRuntimeDir(parentOf(path, posixPaths))) return "pipe security: " + *error;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "create pipe: socket path too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (auto error = clearStaleSocket(path, address)) return "create pipe: " + *error;

  // Room for the connections served and the refused ones held (a service manager's soft limit
  // is often 1024).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192 &&
      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max < 8192 ? files.rlim_max : 8192;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  std::unique_ptr<pipeListener> listener(new pipeListener(path));
  // Blocking: each thread that accepts waits in accept itself.
  listener->_handle.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->_handle.valid()) return "create pipe: " + errnoText(errno);
  const int fd = fdOf(listener->_handle);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "create pipe: " + errnoText(errno);
  }
  // Every message a client writes carries its writer's credentials: an accepted socket takes
  // the option over from the listening one before any byte can reach it.
  const int on = 1;
  // Any local user may connect; the caller checks decide what each may ask for.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return "create pipe: " + errnoText(error);
  }
  out = std::move(listener);
  return std::nullopt;
}

PipeError pipeListener::Accept(std::unique_ptr<pipeConn>& conn) {
  Instances& instances = *_instances;
  {
    // A place among the connections served is taken before the wait, so that the threads
    // waiting at once never accept more than the limit.
    std::unique_lock lock(instances.mu);
    instances.slots.wait(lock,
                         [&] { return instances.closed || instances.live < maxPipeInstances; });
    if (instances.closed) return std::string(listenerClosed);
    ++instances.live;
  }
  const auto giveBack = [&] {
    const std::lock_guard lock(instances.mu);
    --instances.live;
    instances.slots.notify_one();
    return instances.closed;
  };
  for (;;) {
    const int client = ::accept4(fdOf(_handle), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // A client that left before it was accepted: wait for the next.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int error = errno;
      // Close shuts the socket down, which ends every accept waiting (EINVAL).
      if (giveBack()) return std::string(listenerClosed);
      return "connect pipe: " + errnoText(error);
    }
    {
      const std::lock_guard lock(instances.mu);
      if (!instances.closed) {
        // The accepted socket has taken SO_PASSCRED over from this one.
        conn = std::make_unique<pipeConn>(
            client,
            [shared = _instances] {
              const std::lock_guard ended(shared->mu);
              --shared->live;
              shared->slots.notify_one();
            },
            true);
        return std::nullopt;
      }
    }
    ::close(client);
    giveBack();
    return std::string(listenerClosed);
  }
}

void pipeListener::Close() {
  {
    const std::lock_guard lock(_instances->mu);
    if (_instances->closed) return;
    _instances->closed = true;
    _instances->slots.notify_all();
  }
  // Ends every accept waiting on the socket.
  if (_handle.valid()) ::shutdown(fdOf(_handle), SHUT_RD);
  // New clients find no helper instead of waiting on a socket nobody accepts on.
  if (_handle.valid()) ::unlink(_name.c_str());
}

bool pipeListener::holdsCheaply() { return true; }

}  // namespace qox::helper
