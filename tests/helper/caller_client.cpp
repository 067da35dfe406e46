// A small client of the helper's socket for the caller tests: caller_client SOCKET MODE
//   ask      send a request line, print the reply line, exit
//   leave    send a request line and exit at once, without waiting for a reply
//   hang-up  send a request line, close the connection and keep running until killed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/helper/client_socket.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: caller_client SOCKET ask|leave|hang-up\n");
    return 2;
  }
  const std::string mode = argv[2];
  const int fd = connectToHelper(argv[1]);
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  const std::string request = "{\"op\":\"status\"}\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    std::perror("write");
    return 1;
  }
  if (mode == "leave") return 0;
  if (mode == "hang-up") {
    ::close(fd);
    for (int i = 0; i < 600; ++i) ::usleep(100000);
    return 0;
  }
  std::string reply;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  std::printf("%s\n", reply.c_str());
  return 0;
}
