/*
 * Enters new namespaces with unshare; when that is refused for lack of privilege, it tries again
 * inside a new user namespace and maps the caller to root there.
 */
#include "tests/support/own_namespaces.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qox::testing {

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush forces the write now, so a refusal by the kernel shows in the result.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string enterOwnNamespaces(int kinds) {
  if (::unshare(kinds) == 0) return {};
  if (errno != EPERM) return failed("unshare");
  // Not privileged: a user namespace makes this process root inside it.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // Both ids are read before this call, since an unmapped namespace would no longer show the real
  // ones.
  if (::unshare(CLONE_NEWUSER | kinds) != 0) return failed("unshare (user namespace)");
  // An unprivileged process may write gid_map only after setgroups is denied. User 1000 gives the
  // map "0 1000 1": id 0 inside, 1000 outside, one id long.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user into its namespace";
  }
  return {};
}

}  // namespace qox::testing
