#include "tests/support/held_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qox::testing {

namespace {

// A socket listening on 127.0.0.1:port, or -1 with errno set.
int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

HeldPort::HeldPort(int port) {
  _fd = listenOn(port);
  if (_fd < 0 && errno == EADDRINUSE) {
    _taken = true;
    return;
  }
  if (port == kSharedPort) {
    // Free now: whoever holds the lock may be about to listen there, so wait for it a little
    // (builds of this change move off a held 9090 themselves; long runs hold the lock for hours).
    if (_fd >= 0) ::close(_fd);
    _lock = ::open("/tmp/qox-9090.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    for (int i = 0; _lock >= 0 && i < 50 && ::flock(_lock, LOCK_EX | LOCK_NB) != 0; ++i) {
      ::usleep(100000);
    }
    _fd = listenOn(port);
  }
  _taken = _fd >= 0 || errno == EADDRINUSE;
}

HeldPort::~HeldPort() {
  if (_fd >= 0) ::close(_fd);
  if (_lock >= 0) ::close(_lock);
}

}  // namespace qox::testing
