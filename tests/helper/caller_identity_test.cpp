/*
 * Runs the helper's checks of who is calling against real processes: a client program is spawned,
 * connects to a Unix socket the test listens on, and is accepted as the helper would accept it.
 * peerIdentity turns the accepted connection into a peer, which goes straight to verifyClient or
 * first through requestCaller, where the writer of a request can take the place of the connected
 * process. The verdicts depend on the replaceable globals installedAppPath and tokenElevated, so
 * the fixture saves and restores both around each test. The tests at the end do without the socket
 * and ask checkNamespaces about forked children, through a pidfd and through procfs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/caller_identity.h"
#include "helper/caller_path.h"
#include "helper/helper_text.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qox::helper {
namespace {

namespace fs = std::filesystem;

const std::string clientProgram = ::qox::testing::inBuild(QOX_TEST_CALLER_CLIENT);

// A real client process on a real socket: the test plays the helper's side of the connection.
struct Caller {
  // Only the pid of a successful spawn goes into _children, because kill with -1 would signal
  // every process the test has permission to signal.
  pid_t pid = -1;
  OwnedHandle conn;
  OwnedHandle client;
  // Refers to the two handles above without owning them: who.pipe is conn and who.process is
  // client, so it can be used only while this Caller keeps them open.
  peer who;
  // No value means the identity was taken; otherwise this is the text of the refusal.
  CallerError identity;
  std::string line;
};

class CallerIdentityTest : public qox::testing::TempDirTest {
 protected:
  void SetUp() override {
    _savedApp = installedAppPath;
    _savedElevated = tokenElevated;
    fs::create_directory(temp.path() / "helper");
    // For <tmp>/helper this gives <tmp>/QOX, where no file exists until a test calls appCopy.
    installedAppPath = expectedAppPath((temp.path() / "helper").string());
    _socketPath = (temp.path() / "helper.sock").string();
    _listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(_listener.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy below also writes the terminating null into sun_path.
    ASSERT_LT(_socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, _socketPath.c_str());
    ASSERT_EQ(::bind(static_cast<int>(_listener.get()), reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
              0);
    ASSERT_EQ(::listen(static_cast<int>(_listener.get()), 4), 0);
  }

  void TearDown() override {
    // Some clients are still alive here: one in hang-up mode sleeps 600 times 0.1 s, a minute, and
    // one in ask mode waits for a reply. Those already waited for were taken off the list by reap,
    // so a pid that has since been reused is not signalled.
    for (const pid_t pid : _children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    installedAppPath = _savedApp;
    tokenElevated = _savedElevated;
  }

  // The client program copied to where the helper expects the app: <tmp>/QOX beside
  // <tmp>/helper.
  std::string appCopy() {
    const fs::path app = temp.path() / "QOX";
    fs::copy_file(clientProgram, app, fs::copy_options::overwrite_existing);
    fs::permissions(app, fs::perms::owner_all);
    return app.string();
  }

  // Starts program in mode, accepts its connection, takes its identity and reads its line.
  Caller start(const std::string& program, const std::string& mode) {
    Caller caller;
    std::vector<std::string> args = {program, _socketPath, mode};
    // Holds pointers into the strings of args, so args must not change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&caller.pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return caller;
    }
    _children.push_back(caller.pid);
    // Blocks until the new client connects; clients are started one at a time, so the connection
    // is this one's. SOCK_CLOEXEC keeps clients spawned later from inheriting this end and holding
    // the connection open.
    caller.conn.reset(::accept4(static_cast<int>(_listener.get()), nullptr, nullptr, SOCK_CLOEXEC));
    // The child has not been waited for yet, so even a client in leave mode that has already
    // exited still keeps its pid at this point.
    caller.identity = peerIdentity(caller.conn.get(), caller.client, caller.who);
    char c = 0;
    // End of file or an error also ends the line, so a client that sends nothing leaves it empty
    // instead of failing here.
    while (::read(static_cast<int>(caller.conn.get()), &c, 1) == 1 && c != '\n') {
      caller.line.push_back(c);
    }
    return caller;
  }

  // Waits without killing, so it is meant for a client that ends by itself: one in leave mode, or
  // one in ask mode that has had its reply.
  void reap(pid_t pid) {
    ::waitpid(pid, nullptr, 0);
    std::erase(_children, pid);
  }

  std::string _socketPath;

 private:
  OwnedHandle _listener;
  std::vector<pid_t> _children;
  std::string _savedApp;
  std::function<bool(std::intptr_t)> _savedElevated;
};

// Links in the home path are resolved, so the comparison is with the real folder; a user without a
// password entry gives an empty string.
std::string homeOfCurrentUser() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry == nullptr ? std::string() : fs::canonical(entry->pw_dir).string();
}

TEST_F(CallerIdentityTest, IdentityIsTakenFromTheConnectedProcess) {
  Caller caller = start(clientProgram, "ask");
  ASSERT_EQ(caller.identity, std::nullopt);
  EXPECT_EQ(caller.line, "{\"op\":\"status\"}");
  // The uid is the last part of the sid: uid 1000 gives S-1-22-1-1000.
  EXPECT_EQ(caller.who.sid, "S-1-22-1-" + std::to_string(::getuid()));
  EXPECT_EQ(caller.who.home, homeOfCurrentUser());
  EXPECT_EQ(caller.who.elevated, ::getuid() == 0);
  EXPECT_EQ(caller.who.process, caller.client.get());
  EXPECT_EQ(caller.who.pipe, caller.conn.get());
  std::string image;
  ASSERT_EQ(imagePath(caller.who.process, image), std::nullopt);
  EXPECT_EQ(image, fs::canonical(clientProgram).string());
}

TEST_F(CallerIdentityTest, WhatIsNotAConnectedUnixStreamHasNoIdentity) {
  const OwnedHandle datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const OwnedHandle inet(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  for (const NativeHandle conn : {datagram.get(), inet.get(), NativeHandle{0x7ffffff0}}) {
    OwnedHandle client;
    peer who;
    // Filled in beforehand to show that a failed peerIdentity clears what an earlier caller left
    // in the peer.
    who.sid = "left over";
    EXPECT_EQ(peerIdentity(conn, client, who), "not a pipe connection");
    EXPECT_TRUE(who.sid.empty());
    EXPECT_FALSE(client.valid());
  }
  EXPECT_EQ(verifyClient(peer{}), "client process unknown");
}

TEST_F(CallerIdentityTest, OnlyTheInstalledAppOrAnElevatedCallerIsAdmitted) {
  const std::string app = appCopy();
  const std::string other = fs::canonical(clientProgram).string();
  const bool root = ::geteuid() == 0;
  const auto never = [](std::intptr_t) { return false; };
  // Where the tests do not run as root, the test's own uid stands for the elevated one.
  const auto elevated = [root](std::intptr_t uid) {
    return root ? uid == 0 : uid == static_cast<std::intptr_t>(::geteuid());
  };
  struct Case {
    std::string name;
    std::string program;
    bool elevated;
    std::string expected;  // the installed app's path
    CallerError result;
  };
  // These rows copy installedAppPath while it still holds the fixture's value; the loop below
  // overwrites it for each case.
  const Case cases[] = {
      {"the app", app, false, installedAppPath, std::nullopt},
      {"another program", other, false, installedAppPath,
       "image " + helper::quotedText(other) + " is not " + helper::quotedText(installedAppPath)},
      {"another program, elevated", other, true, installedAppPath, std::nullopt},
      // Linux file names are case-sensitive: another letter case names another file.
      {"the app in other letter case", app, false, (temp.path() / "qox").string(),
       "image " + helper::quotedText(app) + " is not " +
           helper::quotedText((temp.path() / "qox").string())},
      {"no app path set", app, false, "", "image " + helper::quotedText(app) + " is not \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule has to be in place before start, since who.elevated is filled in there, when the
    // connection is accepted. The false rows use a rule that admits nobody, so they hold for root
    // as well.
    if (c.elevated) {
      tokenElevated = elevated;
    } else {
      tokenElevated = never;
    }
    installedAppPath = c.expected;
    Caller caller = start(c.program, "ask");
    ASSERT_EQ(caller.identity, std::nullopt);
    EXPECT_EQ(caller.who.elevated, c.elevated);
    EXPECT_EQ(verifyClient(caller.who), c.result);
    // The client in ask mode reads until a newline; without this reply it would go on waiting and
    // reap would never return.
    const std::string reply = "{}\n";
    EXPECT_EQ(::write(static_cast<int>(caller.conn.get()), reply.data(), reply.size()), 3);
    reap(caller.pid);
  }
}

TEST_F(CallerIdentityTest, ACallerThatLeftIsRefused) {
  tokenElevated = [](std::intptr_t) { return false; };
  const std::string app = appCopy();

  Caller exited = start(app, "leave");
  ASSERT_EQ(exited.identity, std::nullopt);
  // Waiting for the exit first makes the verdict independent of how quickly the client ends.
  reap(exited.pid);
  EXPECT_EQ(verifyClient(exited.who), "client exited before its request was read");

  Caller hungUp = start(app, "hang-up");
  ASSERT_EQ(hungUp.identity, std::nullopt);
  // No events are asked for because poll reports a hang-up regardless. The process itself lives on
  // in this mode, so only the closed connection can show that the caller has left.
  pollfd hangUp{static_cast<int>(hungUp.conn.get()), 0, 0};
  ASSERT_EQ(::poll(&hangUp, 1, 10000), 1);
  EXPECT_EQ(verifyClient(hungUp.who), "client disconnected before its request was served");
}

TEST_F(CallerIdentityTest, ARequestIsJudgedByTheProcessThatWroteIt) {
  tokenElevated = [](std::intptr_t) { return false; };
  const std::string app = appCopy();
  const std::string other = fs::canonical(clientProgram).string();
  // The connection is another program's; a running app and a process that has ended write.
  Caller connected = start(clientProgram, "ask");
  ASSERT_EQ(connected.identity, std::nullopt);
  // Gets no reply in this test, so it keeps running as the app while the cases are judged;
  // TearDown ends it.
  Caller writer = start(app, "ask");
  Caller gone = start(app, "leave");
  // Until it is waited for, an exited child still holds its pid, and the last case needs a pid
  // that names no process.
  reap(gone.pid);
  const std::string sid = connected.who.sid;
  const std::string notTheApp =
      "image " + helper::quotedText(other) + " is not " + helper::quotedText(installedAppPath);
  struct Case {
    std::string name;
    std::optional<MessageSender> sender;
    bool several;
    CallerError verdict;
  };
  // The connected program is not the app, so without a writer, or with itself as writer, it is
  // refused by its image. A running app as the writer turns that into admission, but not when
  // several processes wrote or when the sid differs from the connection's.
  const Case cases[] = {
      {"no writer told", std::nullopt, false, notTheApp},
      {"the connected process", MessageSender{connected.pid, sid}, false, notTheApp},
      {"another process of the user, the app", MessageSender{writer.pid, sid}, false, std::nullopt},
      {"several writers", MessageSender{writer.pid, sid}, true,
       "request written by more than one process"},
      {"a writer not visible", MessageSender{0, sid}, false, "request writer not visible"},
      {"another user's process", MessageSender{writer.pid, "S-1-22-1-4242"}, false,
       "request written by S-1-22-1-4242 on a connection of " + sid},
      {"a writer that has ended", MessageSender{gone.pid, sid}, false,
       "request writer " + std::to_string(gone.pid) + ": open client process: no such process"},
  };
  for (const auto& c : cases) {
    // Lives as long as caller does, so that a handle requestCaller puts here is still open when
    // verifyClient looks at the caller.
    OwnedHandle process;
    peer caller;
    // Nothing is returned to the test here: a refusal found at this step has to travel inside
    // caller and come out of verifyClient.
    requestCaller(connected.who, c.sender, c.several, process, caller);
    EXPECT_EQ(verifyClient(caller), c.verdict) << c.name;
    // The home stays that of the connection in every case, whoever wrote the request and whether
    // or not it is refused.
    EXPECT_EQ(caller.home, connected.who.home) << c.name;
  }
}

TEST_F(CallerIdentityTest, ALongImagePathIsCutInTheRefusal) {
  tokenElevated = [](std::intptr_t) { return false; };
  fs::path folder = temp.path();
  // Three nested names of 200 letters, each within the usual 255-byte limit for one name, make the
  // path longer than 600 characters and so well past the 256 that the refusal shows.
  for (int i = 0; i < 3; ++i) folder /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(folder);
  const fs::path program = folder / "client";
  fs::copy_file(clientProgram, program);
  Caller caller = start(program.string(), "ask");
  ASSERT_EQ(caller.identity, std::nullopt);
  // The first 256 characters are quoted and the dots follow the quoted text, so they cannot be
  // taken for part of the path.
  EXPECT_EQ(verifyClient(caller.who), "image " +
                                          helper::quotedText(program.string().substr(0, 256)) +
                                          "... is not " + helper::quotedText(installedAppPath));
}

TEST_F(CallerIdentityTest, AnAppWhoseFileWasDeletedIsRefused) {
  tokenElevated = [](std::intptr_t) { return false; };
  const std::string app = appCopy();
  Caller caller = start(app, "ask");
  ASSERT_EQ(caller.identity, std::nullopt);
  // Admitted once before the removal, so the refusal below can only come from the deleted file.
  // The client is still waiting for its reply and keeps running from it.
  ASSERT_EQ(verifyClient(caller.who), std::nullopt);
  // Another file may now take the name; the running image is no longer the installed app.
  fs::remove(app);
  EXPECT_EQ(verifyClient(caller.who), "client image: the program file was deleted");
}

// The helper takes signals while it serves (its engine's exit, a stop); one that lands during
// a look at the caller must not read as the caller having left.
TEST_F(CallerIdentityTest, SignalsDuringTheChecksDoNotRefuseTheApp) {
  tokenElevated = [](std::intptr_t) { return false; };
  const std::string app = appCopy();
  Caller caller = start(app, "ask");
  ASSERT_EQ(caller.identity, std::nullopt);

  struct sigaction tick {};
  // The handler does nothing, but it must exist, as the default action of SIGALRM ends the
  // process. sa_flags stays zero, without SA_RESTART, so interrupted calls return EINTR instead of
  // being restarted by the system.
  tick.sa_handler = [](int) {};
  sigemptyset(&tick.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &saved), 0);
  // First after 20 microseconds and then every 20; with 3000 rounds of checks below, signals are
  // very likely to land inside the calls.
  const itimerval often{{0, 20}, {0, 20}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
  int refused = 0;
  CallerError last;
  for (int i = 0; i < 3000; ++i) {
    // Refusals are counted instead of asserted, so the loop runs to its end and the timer and
    // handler are put back before anything is reported.
    if (CallerError refusal = verifyClient(caller.who)) {
      ++refused;
      last = refusal;
    }
  }
  // A zero value stops the timer. This comes before the old handler is restored, or a late tick
  // could meet the default action and end the test program.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &saved, nullptr);
  // The message is built only when the check fails; refused is then above zero, so last holds a
  // value.
  EXPECT_EQ(refused, 0) << refused << " refusals, the last: " << *last;
}

}  // namespace
}  // namespace qox::helper

namespace qox::helper {
namespace {

// A child process that enters new namespaces (none: stays in this process's) and then waits.
class NamespacedChild {
 public:
  // The child reports one pid_t through the pipe once it is in its namespaces, and the constructor
  // blocks until then, so target is settled when it returns. With flags 0, unshare changes nothing
  // and succeeds.
  explicit NamespacedChild(int flags) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    _pid = ::fork();
    if (_pid == 0) {
      char c = ::unshare(flags) == 0 ? 'y' : 'n';
      // A new pid namespace takes in the children that come after: the waiting one is its first.
      if (c == 'y' && (flags & CLONE_NEWPID) != 0) {
        const pid_t first = ::fork();
        if (first != 0) {
          // Its number here is the outer one; the grandchild reports it through the pipe.
          ::waitpid(first, nullptr, 0);
          _exit(0);
        }
        // getpid would return 1 here, as this is the first process of the new pid namespace. /proc
        // is still the outer mount, so its self link names the process by the outer number, say
        // 4321.
        const pid_t outer = static_cast<pid_t>(std::stol(fs::read_symlink("/proc/self").string()));
        if (::write(ready[1], &outer, sizeof outer) != sizeof outer) _exit(1);
        ::pause();
        _exit(0);
      }
      // A new user namespace leaves the pid numbering alone, so getpid is already the number the
      // parent needs; -1 tells it that unshare was refused.
      const pid_t self = c == 'y' ? ::getpid() : -1;
      if (::write(ready[1], &self, sizeof self) != sizeof self) _exit(1);
      ::pause();
      _exit(0);
    }
    ::close(ready[1]);
    // This process closes its own write end first. A child that ends without writing then gives
    // end of file, and so -1, instead of a read that never returns.
    if (::read(ready[0], &_target, sizeof _target) != sizeof _target) _target = -1;
    ::close(ready[0]);
  }
  ~NamespacedChild() {
    // With a new pid namespace the target is a grandchild, which cannot be waited for from here;
    // the child between them does that. Otherwise both numbers are the same process, signalled
    // twice but not yet waited for, so the pid is still its own.
    if (_target > 0) ::kill(_target, SIGKILL);
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  // The process in the namespaces, as this process numbers it; -1 when they could not be made.
  pid_t target() const { return _target; }

 private:
  pid_t _pid = -1;
  pid_t _target = -1;
};

TEST(CallerNamespacesTest, AProcessOutsideTheHelpersUserOrPidNamespaceIsTold) {
  struct Case {
    std::string name;
    int flags;
    // Whether a foreign pid namespace counts as a refusal; a foreign user namespace is told even
    // when this is false.
    bool pidNamespaceToo;
    std::string refusal;  // after "process N"; empty: in the helper's namespaces
  };
  const Case cases[] = {
      {"the same namespaces", 0, true, ""},
      {"another user namespace", CLONE_NEWUSER, false, " runs in another user namespace"},
      {"another pid namespace, asked", CLONE_NEWPID, true, " runs in another pid namespace"},
      {"another pid namespace, not asked", CLONE_NEWPID, false, ""},
  };
  for (const auto query : {NamespaceQuery::pidfd, NamespaceQuery::procfs}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (query == NamespaceQuery::pidfd ? " (pidfd)" : " (procfs)"));
      const NamespacedChild child(c.flags);
      ASSERT_GT(child.target(), 0) << "the namespaces could not be made";
      OwnedHandle process;
      ASSERT_EQ(openProcess(child.target(), process), std::nullopt);
      // Starts as true so that a check which never sets it fails in the rows that expect no
      // refusal.
      bool foreign = true;
      const CallerError told =
          checkNamespaces(process.get(), child.target(), c.pidNamespaceToo, foreign, query);
      // This error text belongs to ENOTTY, the answer to an ioctl that the descriptor does not
      // support, so it speaks of the kernel and not of the process.
      if (told && query == NamespaceQuery::pidfd &&
          told->find("Inappropriate ioctl") != std::string::npos) {
        GTEST_SKIP() << "this kernel tells no namespace through a pidfd: " << *told;
      }
      EXPECT_EQ(foreign, !c.refusal.empty());
      EXPECT_EQ(told, c.refusal.empty() ? CallerError()
                                        : "process " + std::to_string(child.target()) + c.refusal);
    }
  }
}

TEST(CallerNamespacesTest, AProcessThatHasEndedCannotBeTold) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  OwnedHandle process;
  // Opened before waitpid: an unreaped child keeps its pid even if it has already exited, so the
  // open does not race with the exit.
  ASSERT_EQ(openProcess(pid, process), std::nullopt);
  ::waitpid(pid, nullptr, 0);
  for (const auto query : {NamespaceQuery::pidfd, NamespaceQuery::procfs}) {
    // An ended process is an error but not a foreign one: the text is returned and this has to
    // become false.
    bool foreign = true;
    EXPECT_EQ(checkNamespaces(process.get(), pid, true, foreign, query),
              "process " + std::to_string(pid) + ": the process has ended");
    EXPECT_FALSE(foreign);
  }
}

}  // namespace
}  // namespace qox::helper
