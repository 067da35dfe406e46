/* The floor of the helper's round trip: the least a server on a Unix stream socket does for one
 * request line. In a process of its own, single-threaded:
 *   line_echo_server SOCKET BYTES
 * binds SOCKET, prints "ready", then for each connection reads until a line feed, writes a reply
 * line of BYTES bytes (the line feed included) and closes the connection. Ends on SIGTERM. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: line_echo_server SOCKET BYTES\n");
    return 2;
  }
  const long bytes = strtol(argv[2], NULL, 10);
  if (bytes < 1 || bytes > 4096) return 2;
  char reply[4096];
  memset(reply, 'x', (size_t)bytes);
  reply[bytes - 1] = '\n';
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(argv[1]);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    perror("line_echo_server");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char line[4096];
    size_t got = 0;
    while (got < sizeof line) {
      const ssize_t n = read(fd, line + got, sizeof line - got);
      if (n <= 0) break;
      if (memchr(line + got, '\n', (size_t)n) != NULL) break;
      got += (size_t)n;
    }
    (void)send(fd, reply, (size_t)bytes, MSG_NOSIGNAL);
    close(fd);
  }
}
