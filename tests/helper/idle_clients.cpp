// Idle clients of the helper's socket for the connection-limit tests:
//   idle_clients SOCKET COUNT
// opens COUNT connections and sends nothing on them, waits until the helper has stopped closing
// some, prints "open N" (how many it left open), and holds them until standard input ends.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/helper/client_socket.h"

namespace {

int openCount(const std::vector<int>& fds) {
  std::vector<pollfd> waits;
  for (const int fd : fds) waits.push_back({fd, POLLIN | POLLRDHUP, 0});
  if (::poll(waits.data(), waits.size(), 0) < 0) return -1;
  int open = 0;
  for (const auto& wait : waits) open += wait.revents == 0 ? 1 : 0;
  return open;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: idle_clients SOCKET COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = connectToHelper(argv[1]);
    if (fd < 0) {
      std::perror("connect");
      return 1;
    }
    fds.push_back(fd);
  }
  // Settled once the count has not changed for a quarter of a second.
  using namespace std::chrono;
  int last = openCount(fds);
  auto since = steady_clock::now();
  const auto end = since + seconds(5);
  while (steady_clock::now() < end && steady_clock::now() - since < milliseconds(250)) {
    std::this_thread::sleep_for(milliseconds(10));
    const int now = openCount(fds);
    if (now != last) {
      last = now;
      since = steady_clock::now();
    }
  }
  std::printf("open %d\n", last);
  std::fflush(stdout);
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
