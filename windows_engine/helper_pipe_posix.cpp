/*
 * Runs the pipe's raw operations over a Unix stream socket. Opening connects and checks the
 * server's uid before a descriptor is handed out, and a failure to open comes back as an outcome
 * with a text. Reads and writes may move only part of the data, so the caller has to loop; a
 * shutdown wakes a waiting read, and closing is a separate step.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "windows_engine/helper_pipe.h"

namespace qox::core {

HelperPipe HelperPipe::open(const HelperEndpoint& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The size must stay below the array's, so that the zeroed address keeps a terminating NUL after
  // the copied path.
  if (endpoint.address.empty() || endpoint.address.size() >= sizeof address.sun_path) {
    return HelperPipe(Outcome::failed, -1, "the socket path does not fit");
  }
  std::memcpy(address.sun_path, endpoint.address.data(), endpoint.address.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HelperPipe(Outcome::failed, -1, std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return HelperPipe(error == ENOENT ? Outcome::absent : Outcome::failed, -1,
                      std::strerror(error));
  }
  // Whoever listens on the path must run as the helper's account before anything is sent.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
      peer.uid != endpoint.expectedUid) {
    ::close(fd);
    return HelperPipe(Outcome::untrusted, -1,
                      "the socket's server runs as uid " + std::to_string(peer.uid));
  }
  return HelperPipe(Outcome::open, fd, {});
}

long long HelperPipe::writeSome(const char* data, std::size_t size) {
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a peer that has gone gives an error here; without it SIGPIPE could end the
    // process.
    n = ::send(static_cast<int>(_handle), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

long long HelperPipe::readSome(char* data, std::size_t size,
                               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up: 0.4 ms left becomes a 1 ms wait, not an early timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kTimedOut;
    pollfd waiting{static_cast<int>(_handle), POLLIN, 0};
    // Capped to fit poll's int; when a capped wait runs out, the loop works out the time left
    // again.
    const int ready =
        ::poll(&waiting, 1, left.count() > 1000000 ? 1000000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) continue;
    // Readiness is only a hint, so recv must not block past the deadline; 0 means the peer ended
    // the stream.
    const ssize_t n = ::recv(static_cast<int>(_handle), data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

// Both directions end for good: a read waiting in poll wakes, and recv then gives 0.
void HelperPipe::abortHandle() { ::shutdown(static_cast<int>(_handle), SHUT_RDWR); }

void HelperPipe::closeHandle() {
  if (_handle != -1) ::close(static_cast<int>(_handle));
}

}  // namespace qox::core
