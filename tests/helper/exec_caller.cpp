// A caller that connects and then hands its connection to a child, while the connecting
// process becomes another program:
//   exec_caller SOCKET APP LINE [unfinished]
// connects, forks; the connecting process runs APP (with a socket path that does not exist and
// a standard input that stays open until the child is done), and the child, once the
// connecting process's image is APP, writes LINE and a line feed on the connection and prints
// the reply line ("closed" when there is none). With unfinished the connecting process writes
// LINE itself, without a line feed, before it runs APP, and the child only ends the request by
// shutting down the connection's writing half.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/helper/client_socket.h"

int main(int argc, char** argv) {
  const bool unfinished = argc == 5 && std::strcmp(argv[4], "unfinished") == 0;
  if (argc != 4 && !unfinished) {
    std::fprintf(stderr, "usage: exec_caller SOCKET APP LINE [unfinished]\n");
    return 2;
  }
  // Not closed on exec: the connection stays open in APP.
  const int fd = connectToHelper(argv[1], false);
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  int hold[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) return 1;
  const pid_t connecting = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) {
    if (::dup2(hold[0], 0) < 0) return 1;
    const std::string_view line = argv[3];
    if (unfinished && ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 1;
    }
    char* const args[] = {argv[2], const_cast<char*>("/nonexistent/helper.sock"), nullptr};
    ::execv(argv[2], args);
    std::perror("execv");
    return 1;
  }
  ::close(hold[0]);
  const std::string link = "/proc/" + std::to_string(connecting) + "/exe";
  char image[PATH_MAX];
  for (int i = 0; i < 500; ++i) {
    const ssize_t n = ::readlink(link.c_str(), image, sizeof image - 1);
    if (n > 0 && std::string(image, static_cast<std::size_t>(n)) == argv[2]) break;
    ::usleep(10000);
  }
  if (unfinished) {
    ::shutdown(fd, SHUT_WR);
  } else {
    const std::string line = std::string(argv[3]) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  std::string reply;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  std::printf("%s\n", reply.empty() ? "closed" : reply.c_str());
  std::fflush(stdout);
  ::close(hold[1]);
  return 0;
}
