#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

// What the attacking test programs (and the attack benchmark) share: becoming another user and
// writing a process's namespace maps.
namespace qox::testing {

// Writes text to a file that exists (a /proc file); whether all of it was written.
inline bool writeExisting(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Becomes uid (with the same gid and no supplementary groups) and ends with the parent process
// (a change of user clears that setting, so it is made after).
inline bool becomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

}  // namespace qox::testing
