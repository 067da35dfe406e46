// A client of the helper's socket that stands in for the app in tests and benchmarks:
//   helper_client SOCKET
// sends everything it reads on standard input, closes its writing half, and copies every reply
// byte to standard output until the helper closes the connection.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/helper/client_socket.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: helper_client SOCKET\n");
    return 2;
  }
  std::string request;
  char buffer[65536];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) {
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const int fd = connectToHelper(argv[1]);
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    if (::write(1, buffer, static_cast<std::size_t>(n)) != n) return 1;
  }
  return 0;
}
