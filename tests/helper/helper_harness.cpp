/*
 * Runs the real helper as a child process in a folder tree of its own and talks to it over its
 * Unix socket, as a client would. The constructor lays out programs and folders, start forks the
 * helper and polls until it takes connections and has logged so, and stop or the destructor ends
 * and reaps it. The exchange functions send a whole request, close the writing half and read until
 * the other side closes, from this process or through a client joined by pipes. The pid and the
 * stored exit status tie the calls together: once the child is reaped, that status is the sole
 * record of its end.
 */
#include "tests/helper/helper_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace qox::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes a real copy, because a process run through a symbolic link would show the build's file as
// its image and not the path laid out here.
void copyProgram(const std::string& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and one byte is held back, so the path stays terminated whatever its
  // length.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  // A failed connect still leaves an open socket, and start calls this every few milliseconds
  // until the helper is up.
  if (fd >= 0) ::close(fd);
  return -1;
}

// Gives up quietly when the peer has closed: a helper may drop a connection before reading all of
// it, and the caller still wants the replies sent until then.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the test
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readAll(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;  // the end, or a reset after the helper closed
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A number field of /proc/PID/status, or -1.
long statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The name carries its colon and must begin the line; strtol skips the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + name.size(), nullptr, 10);
  }
  return -1;
}

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal follows the shell's convention: SIGKILL, 9, becomes 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

UserIds userWithHome() {
  UserIds ids;
  ::setpwent();
  for (const passwd* entry; (entry = ::getpwent()) != nullptr;) {
    if (entry->pw_uid != 0 && entry->pw_dir != nullptr && fs::is_directory(entry->pw_dir)) {
      // The ids are copied at once, since the entry lives in storage that the next getpwent call
      // may overwrite.
      ids = {entry->pw_uid, entry->pw_gid};
      break;
    }
  }
  ::endpwent();
  return ids;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is read, so it runs at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool processGone(int pid) {
  // Signal 0 delivers nothing and just tests for existence. A failure other than ESRCH, such as
  // EPERM, means the process is still there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may hold blanks or a ')' itself, so the last one
  // counts. In "42 (a) b) Z 1" the state letter is two characters after it.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

HelperHarness::HelperHarness(fs::path folder, const HelperPrograms& programs)
    : _folder(std::move(folder)) {
  copyProgram(programs.client, root() / "QOX");
  copyProgram(programs.helper, root() / "helper" / "qox-helper");
  copyProgram(programs.engine, root() / "helper" / "sing-box");
  fs::create_directories(state());
  fs::create_directories(run());
  // Set outright because the umask may have narrowed it: clients under other uids must get through
  // to the socket, while the helper refuses a folder that others can write to.
  fs::permissions(run(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

HelperHarness::~HelperHarness() {
  // exited() comes first because it reaps a helper that has already ended; the pid of a reaped
  // child may belong to another process.
  if (_pid > 0 && !exited()) stop(SIGKILL);
}

bool HelperHarness::start(const std::vector<std::string>& environment) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    // A test run that is itself a service has these set, and the helper would take them for its
    // own and report to that service's socket.
    if (name == "INVOCATION_ID" || name == "NOTIFY_SOCKET" || name == "STATE_DIRECTORY" ||
        name == "RUNTIME_DIRECTORY") {
      continue;
    }
    variables.emplace_back(variable);
  }
  // The ones given replace the folders' defaults.
  const auto given = [&](std::string_view name) {
    for (const auto& variable : environment) {
      // The "=" is part of the match, so a longer name that merely begins the same does not count
      // as given.
      if (variable.rfind(std::string(name) + "=", 0) == 0) return true;
    }
    return false;
  };
  if (!given("STATE_DIRECTORY")) variables.push_back("STATE_DIRECTORY=" + state().string());
  if (!given("RUNTIME_DIRECTORY")) variables.push_back("RUNTIME_DIRECTORY=" + run().string());
  for (const auto& variable : environment) variables.push_back(variable);
  std::vector<char*> envp;
  // These pointers lead into the strings of variables, which must not grow or change from here to
  // the exec.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string program = (root() / "helper" / "qox-helper").string();
  const std::string errors = (_folder / "stderr").string();

  // What the logs held before this start: its own "listening" line comes after. (A test may
  // have put a folder where the log goes.)
  const auto logText = [this] {
    std::error_code error;
    return fs::is_regular_file(state() / "logs" / "helper.log", error) ? helperLog()
                                                                       : std::string();
  };
  // Both sizes are taken before the fork; taken later, they could already include the new helper's
  // line, and the wait would miss it.
  const std::size_t logBefore = logText().size();
  const std::size_t errorsBefore = standardError().size();
  // Forgets the end of an earlier run, so that a harness can be started again after stop.
  _status.reset();
  _pid = ::fork();
  if (_pid < 0) return false;
  if (_pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    // Appending keeps what earlier starts wrote, which the offset in errorsBefore relies on.
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  // Up once it takes connections and has said so (in its log, or on the standard error without
  // one), so that a test reading the log afterwards sees only what came later.
  const auto saidItListens = [&] {
    const std::string log = logText();
    const std::string errors = standardError();
    constexpr std::string_view kListening = " qox-helper listening on ";
    // A log shorter than before was emptied by this start.
    const auto saysFrom = [&](const std::string& text, std::size_t before) {
      // With 300 bytes before and 420 now the search begins at 300; with 80 now it begins at 0.
      return text.find(kListening, text.size() >= before ? before : 0) != std::string::npos;
    };
    return saysFrom(log, logBefore) || saysFrom(errors, errorsBefore);
  };
  return eventually(
             [&] {
               // A helper that has ended stops the polling at once instead of after 20 s, and the
               // check after the wait turns that into false.
               if (exited()) return true;
               const int fd = connectTo(socket());
               if (fd < 0) return false;
               ::close(fd);
               return saidItListens();
             },
             20s) &&
         !exited();
}

std::optional<int> HelperHarness::exited() {
  if (_status) return _status;
  if (_pid <= 0) return std::nullopt;
  int status = 0;
  // A child can be reaped once only, so the status is kept for later calls. While the helper runs,
  // WNOHANG makes waitpid return 0 and nothing is stored.
  if (::waitpid(_pid, &status, WNOHANG) == _pid) _status = exitStatus(status);
  return _status;
}

int HelperHarness::stop(int signal) {
  if (exited()) return *_status;
  ::kill(_pid, signal);
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _status = exitStatus(status);
  return *_status;
}

std::string HelperHarness::exchange(std::string_view bytes) const {
  const int fd = connectTo(socket());
  if (fd < 0) return "(no connection)";
  sendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string reply = readAll(fd);
  ::close(fd);
  return reply;
}

std::string HelperHarness::exchangeAsApp(std::string_view bytes) const {
  return exchangeThrough((root() / "QOX").string(), bytes);
}

std::string HelperHarness::exchangeThrough(const std::string& program, std::string_view bytes,
                                           std::optional<uid_t> uid,
                                           std::optional<gid_t> gid) const {
  int input[2];
  int output[2];
  // The copies dup2 makes on 0 and 1 lose the close-on-exec flag, while the originals close at
  // exec. A client that inherited the writing end of its own input would never see that input end.
  if (::pipe2(input, O_CLOEXEC) != 0) return "(no pipe)";
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return "(no pipe)";
  }
  const std::string path = socket();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(input[0], 0) < 0 || ::dup2(output[1], 1) < 0) ::_exit(127);
    // Groups go before the uid, since a process that has given up root may no longer change them.
    // Status 126 marks a failed change of identity, 127 a failed setup or exec.
    if (gid && (::setgroups(0, nullptr) != 0 || ::setgid(*gid) != 0)) ::_exit(126);
    if (uid && ::setuid(*uid) != 0) ::_exit(126);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                          nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Writes from a thread while this one reads: with both pipes full, client and test would
  // otherwise wait for each other forever.
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(input[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(input[1]);
  });
  std::string reply = readAll(output[0]);
  writer.join();
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return reply;
}

std::size_t HelperHarness::descriptorCount() const {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(_pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

long HelperHarness::residentKiB() const { return statusField(_pid, "VmRSS:"); }

long HelperHarness::peakResidentKiB() const { return statusField(_pid, "VmHWM:"); }

long HelperHarness::threadCount() const { return statusField(_pid, "Threads:"); }

long HelperHarness::threadsInAccept() const {
#ifdef SYS_accept4
  long count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(_pid) + "/task", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    // The system call the thread is blocked in, by number (or "running").
    std::ifstream call(it->path() / "syscall");
    long number = -1;
    // A thread that is not blocked shows "running", which fails to parse as a number and is not
    // counted.
    if (call >> number && number == SYS_accept4) ++count;
  }
  return error ? -1 : count;
#else
  return -1;
#endif
}

BackgroundClient HelperHarness::startClient(const std::string& program,
                                            const std::vector<std::string>& args,
                                            std::optional<uid_t> uid,
                                            std::optional<gid_t> gid) const {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return {};
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return {};
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(input[0], 0) < 0 || ::dup2(output[1], 1) < 0) ::_exit(127);
    if (gid && (::setgroups(0, nullptr) != 0 || ::setgid(*gid) != 0)) ::_exit(126);
    if (uid && ::setuid(*uid) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (child < 0) {
    ::close(input[1]);
    ::close(output[0]);
    return {};
  }
  // The client object now owns the pid and both pipe ends. A failed exec still counts as started
  // and shows as status 127 from finish.
  return BackgroundClient(child, input[1], output[0]);
}

BackgroundClient::BackgroundClient(BackgroundClient&& other) noexcept
    : _pid(std::exchange(other._pid, -1)),
      _input(std::exchange(other._input, -1)),
      _output(std::exchange(other._output, -1)) {}

BackgroundClient::~BackgroundClient() { finish(); }

std::string BackgroundClient::readLine(std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd wait{_output, POLLIN, 0};
    // The limit covers the whole line, not each byte; when it runs out, the part read so far is
    // returned.
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return line;
    char c = 0;
    // One byte at a time, so that nothing after the line feed is taken from a later readLine or
    // readAll.
    if (::read(_output, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

std::string BackgroundClient::readAll() {
  // Closed first, since a client that reads its input to the end would otherwise never finish, nor
  // would the reading below.
  if (_input >= 0) ::close(std::exchange(_input, -1));
  return _output < 0 ? std::string() : qox::testing::readAll(_output);
}

int BackgroundClient::finish() {
  if (_input >= 0) ::close(std::exchange(_input, -1));
  // Closed before the wait: a client blocked on a full pipe then fails to write and can end. A
  // second finish finds no pid and gives -1.
  if (_output >= 0) ::close(std::exchange(_output, -1));
  if (_pid <= 0) return -1;
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
  return exitStatus(status);
}

std::string HelperHarness::helperLog() const { return readFile(state() / "logs" / "helper.log"); }

std::string HelperHarness::engineLog() const { return readFile(state() / "logs" / "sing-box.log"); }

std::string HelperHarness::standardError() const { return readFile(_folder / "stderr"); }

ProfileFolder::ProfileFolder() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) throw std::runtime_error("no home folder");
  // The home comes from the user database, not from HOME, and with symbolic links resolved.
  // mkdtemp fills in the six X in place.
  std::string pattern = (fs::canonical(entry->pw_dir) / ".qox-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in home failed");
  _path = pattern;
}

ProfileFolder::~ProfileFolder() {
  std::error_code ignored;
  // The overload with an error code does not throw for a failed removal, which in a destructor
  // would end the program.
  fs::remove_all(_path, ignored);
}

std::string ProfileFolder::write(const std::string& name, std::string_view content) const {
  const fs::path file = _path / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the path is handed out, so that the helper finds the full content.
  out.close();
  return file.string();
}

}  // namespace qox::testing
