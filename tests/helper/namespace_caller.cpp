// A caller that forges the writer of its request from a user and pid namespace of its own, as
// `unshare --user --map-root-user --pid --fork` makes them for an ordinary user:
//   namespace_caller SOCKET APP LINE inside|outside
// inside: enters the namespaces, then connects. outside: connects first, in the namespaces it
// was started in, and hands the connection to a child that enters them. Either way, inside the
// namespaces it starts APP (with a socket path that does not exist and a standard input held
// open, so APP stays its image), waits until APP runs, and writes LINE and a line feed naming
// APP's process in the message's credentials (the namespace's root may name any process of its
// own pid namespace). Prints "sent", then the reply line, "closed" when the helper closed the
// connection without one, or "unanswered" when standard input ended first; or
// "namespaces: ..." when the system does not let this user make them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/helper/client_socket.h"
#include "tests/helper/user_switch.h"

namespace {

// A user namespace whose root is this user, and a pid namespace for the children to come.
bool enterNamespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return false;
  return qox::testing::writeExisting("/proc/self/setgroups", "deny") &&
         qox::testing::writeExisting("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         qox::testing::writeExisting("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// In the pid namespace (its first process): starts APP, writes LINE in APP's name on fd, prints
// the reply. The exit status is the result.
int forge(int fd, const char* app, const char* line) {
  int hold[2];
  int execed[2];
  if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(execed, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (::dup2(hold[0], 0) < 0) _exit(1);
    char* const args[] = {const_cast<char*>(app), const_cast<char*>("/nonexistent/helper.sock"),
                          nullptr};
    ::execv(app, args);
    _exit(1);
  }
  // The other end closes when APP runs (/proc here is the outer pid namespace's, where the
  // child's number names another process).
  ::close(execed[1]);
  char ignored = 0;
  while (::read(execed[0], &ignored, 1) > 0) {
  }
  std::string text = std::string(line) + "\n";
  iovec part{text.data(), text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* entry = CMSG_FIRSTHDR(&message);
  entry->cmsg_level = SOL_SOCKET;
  entry->cmsg_type = SCM_CREDENTIALS;
  entry->cmsg_len = CMSG_LEN(sizeof(ucred));
  const ucred named{child, ::getuid(), ::getgid()};
  std::memcpy(CMSG_DATA(entry), &named, sizeof named);
  int status = 0;
  if (::sendmsg(fd, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    if (errno == EPIPE || errno == ECONNRESET) {
      std::printf("closed\n");
    } else {
      std::printf("sendmsg: %s\n", std::strerror(errno));
      status = 1;
    }
  } else {
    std::printf("sent\n");
    std::fflush(stdout);
    // The reply, or the end of the connection, or of standard input first.
    pollfd waits[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    if (waits[0].revents == 0) {
      std::printf("unanswered\n");
    } else {
      std::string reply;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
      std::printf("%s\n", reply.empty() ? "closed" : reply.c_str());
    }
  }
  std::fflush(stdout);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return status;
}

// Enters the namespaces and runs forge in the first process of the new pid namespace.
int forgeInNamespaces(int fd, const char* app, const char* line, const char* socketPath) {
  if (!enterNamespaces()) {
    std::printf("namespaces: %s\n", std::strerror(errno));
    return 3;
  }
  const pid_t first = ::fork();
  if (first < 0) return 1;
  if (first == 0) {
    if (fd < 0) fd = connectToHelper(socketPath);
    if (fd < 0) {
      std::printf("connect: %s\n", std::strerror(errno));
      _exit(1);
    }
    std::fflush(stdout);
    _exit(forge(fd, app, line));
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[4], "inside") != 0 && std::strcmp(argv[4], "outside") != 0)) {
    std::fprintf(stderr, "usage: namespace_caller SOCKET APP LINE inside|outside\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::strcmp(argv[4], "inside") == 0) return forgeInNamespaces(-1, argv[2], argv[3], argv[1]);
  const int fd = connectToHelper(argv[1]);
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  // The connecting process stays where it is and keeps the connection open.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) _exit(forgeInNamespaces(fd, argv[2], argv[3], argv[1]));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
