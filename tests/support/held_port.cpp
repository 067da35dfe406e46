#include "tests/support/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
  // An earlier test's closed connections on the port linger in TIME_WAIT; without this they
  // would make the port look taken while anybody else (who sets it, as servers do) can listen.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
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
  _taken = _fd >= 0 || errno == EADDRINUSE;
}

HeldPort::~HeldPort() {
  if (_fd >= 0) ::close(_fd);
}

}  // namespace qox::testing
