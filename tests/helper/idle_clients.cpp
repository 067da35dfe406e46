// Idle clients of the helper's socket for the connection-limit tests:
//   idle_clients SOCKET COUNT [UIDS FIRST direct|namespace]
// opens COUNT connections and sends nothing on them, waits until the helper has stopped closing
// some, prints "open N" (how many it left open), and holds them until standard input ends.
// With UIDS (run as root) COUNT connections are opened by each of UIDS processes, whose users
// are FIRST, FIRST + 1 and so on: direct sets those uids itself; namespace makes them the
// way a user's subordinate uids come, in a user namespace of its own (made by nobody) whose
// uids 0 to UIDS - 1 are mapped to them. N is then the sum over all.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/helper/client_socket.h"
#include "tests/helper/user_switch.h"

namespace {

int openCount(const std::vector<int>& fds) {
  std::vector<pollfd> waits;
  for (const int fd : fds) waits.push_back({fd, POLLIN | POLLRDHUP, 0});
  if (::poll(waits.data(), waits.size(), 0) < 0) return -1;
  int open = 0;
  for (const auto& wait : waits) open += wait.revents == 0 ? 1 : 0;
  return open;
}

// Opens count connections and gives how many are still open once the count has not changed for
// a quarter of a second (-1 when one cannot be made); the connections stay open.
int holdConnections(const char* socketPath, int count, std::vector<int>& fds) {
  for (int i = 0; i < count; ++i) {
    const int fd = connectToHelper(socketPath);
    if (fd < 0) {
      std::perror("connect");
      return -1;
    }
    fds.push_back(fd);
  }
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
  return last;
}

// In a child: becomes uid, holds count connections, writes its open count on report and waits
// there until the parent goes.
[[noreturn]] void holder(const char* socketPath, int count, uid_t uid, int report) {
  if (!qox::testing::becomeUser(uid)) _exit(1);
  std::vector<int> fds;
  const int open = holdConnections(socketPath, count, fds);
  if (::write(report, &open, sizeof open) != sizeof open) _exit(1);
  // Held until the parent ends (the report pipe's other end is the parent's).
  ::pause();
  _exit(0);
}

// Starts uids holders (uid first + i, or uid i inside the namespace); their summed open count.
int holders(const char* socketPath, int count, int uids, uid_t first, std::vector<pid_t>& pids) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  for (int i = 0; i < uids; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) holder(socketPath, count, first + static_cast<uid_t>(i), report[1]);
    pids.push_back(pid);
  }
  int sum = 0;
  for (int i = 0; i < uids; ++i) {
    int open = 0;
    if (::read(report[0], &open, sizeof open) != sizeof open || open < 0) return -1;
    sum += open;
  }
  return sum;
}

void endAll(std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

void waitForInputEnd() {
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
}

// The namespace's first process: made by nobody, its uids mapped by the parent (as a user's
// subordinate uids are, by the system's privileged mapping helper); starts the holders as uids
// 0 to uids - 1 of the namespace and passes their sum on.
int namespaceOwner(const char* socketPath, int count, int uids, int ready, int go, int report) {
  if (!qox::testing::becomeUser(65534) || ::unshare(CLONE_NEWUSER) != 0) return 1;
  char c = 'r';
  if (::write(ready, &c, 1) != 1 || ::read(go, &c, 1) != 1) return 1;
  std::vector<pid_t> pids;
  const int sum = holders(socketPath, count, uids, 0, pids);
  if (::write(report, &sum, sizeof sum) != sizeof sum) return 1;
  ::read(go, &c, 1);  // until the parent ends
  endAll(pids);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr, "usage: idle_clients SOCKET COUNT [UIDS FIRST direct|namespace]\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (argc == 3) {
    std::vector<int> fds;
    const int open = holdConnections(argv[1], count, fds);
    if (open < 0) return 1;
    std::printf("open %d\n", open);
    std::fflush(stdout);
    waitForInputEnd();
    return 0;
  }
  const int uids = std::atoi(argv[3]);
  const auto first = static_cast<uid_t>(std::strtoul(argv[4], nullptr, 10));
  const std::string mode = argv[5];
  std::vector<pid_t> pids;
  int sum = -1;
  if (mode == "direct") {
    sum = holders(argv[1], count, uids, first, pids);
    std::printf("open %d\n", sum);
    std::fflush(stdout);
    waitForInputEnd();
    endAll(pids);
  } else if (mode == "namespace") {
    int ready[2];
    int go[2];
    int report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
      return 1;
    }
    const pid_t owner = ::fork();
    if (owner < 0) return 1;
    if (owner == 0) {
      ::close(go[1]);
      _exit(namespaceOwner(argv[1], count, uids, ready[1], go[0], report[1]));
    }
    char c = 0;
    const std::string proc = "/proc/" + std::to_string(owner);
    const std::string map = "0 " + std::to_string(first) + " " + std::to_string(uids) + "\n";
    if (::read(ready[0], &c, 1) == 1 && qox::testing::writeExisting(proc + "/uid_map", map) &&
        qox::testing::writeExisting(proc + "/gid_map", map) && ::write(go[1], "g", 1) == 1 &&
        ::read(report[0], &sum, sizeof sum) != sizeof sum) {
      sum = -1;
    }
    std::printf("open %d\n", sum);
    std::fflush(stdout);
    waitForInputEnd();
    // The owner ends its holders once this end of its pipe is closed.
    ::close(go[1]);
    ::waitpid(owner, nullptr, 0);
  } else {
    std::fprintf(stderr, "idle_clients: unknown mode %s\n", mode.c_str());
    return 2;
  }
  return sum < 0 ? 1 : 0;
}
