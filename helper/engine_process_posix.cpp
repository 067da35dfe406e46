#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "helper/engine_process.h"
#include "helper/helper_text.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace qox::helper {

namespace {

// The parent-death signal fires when the thread that forked the child ends, not the process:
// every engine is forked from this one thread, which lives as long as the helper.
class SpawnThread {
 public:
  static SpawnThread& instance() {
    static SpawnThread* thread = new SpawnThread;  // never destroyed: it must outlive every engine
    return *thread;
  }

  void run(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
      std::lock_guard lock(_mu);
      _queue.push_back(std::move(task));
    }
    _cv.notify_one();
    done.get();
  }

 private:
  SpawnThread() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock lock(_mu);
          _cv.wait(lock, [this] { return !_queue.empty(); });
          task = std::move(_queue.front());
          _queue.pop_front();
        }
        task();
      }
    }).detach();
  }

  std::mutex _mu;
  std::condition_variable _cv;
  std::deque<std::packaged_task<void()>> _queue;
};

// The steps the child takes between fork and exec; a failed one reports itself through the
// status pipe as {step, errno}.
enum ChildStep : int {
  ownGroup = 1,
  deathSignal,
  standardHandles,
  signalState,
  workDir,
  closeRest,
  exec
};

struct ChildReport {
  int step = 0;
  int error = 0;
};

// In the child (only async-signal-safe calls): tie the engine to the helper's life before it
// runs anything. Gives the failed step, or 0.
int assignToJob(pid_t parent) {
  if (::setpgid(0, 0) != 0) return ownGroup;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return deathSignal;
  // The helper may have died before the death signal was set: then nothing would come.
  if (::getppid() != parent) {
    errno = ESRCH;
    return deathSignal;
  }
  return 0;
}

[[noreturn]] void childFail(int pipe, int step) {
  const ChildReport report{step, errno};
  [[maybe_unused]] const ssize_t written = ::write(pipe, &report, sizeof report);
  ::_exit(127);
}

std::string stepText(int step, const EngineCommand& command) {
  switch (step) {
    case ownGroup:
      return "own process group";
    case deathSignal:
      return "parent death signal";
    case standardHandles:
      return "standard handles";
    case signalState:
      return "signal state";
    case workDir:
      return "chdir " + command.workDir;
    case closeRest:
      return "close descriptors";
    default:
      return "exec " + command.program;
  }
}

// A copy of fd at 3 or above, closed on exec.
int highCopy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

DirError spawn(const EngineCommand& command, int& pidOut, int& pidfdOut) {
  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return "start sing-box: open /dev/null: " + errnoText(errno);
  const int input = highCopy(nullFd);
  ::close(nullFd);
  const int output = highCopy(command.output);
  int status[2] = {-1, -1};
  if (input < 0 || output < 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    const int error = errno;
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    return "start sing-box: " + errnoText(error);
  }
  rlimit files{};
  const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                        : 65536;
  const pid_t parent = ::getpid();
  const char* program = command.program.c_str();
  const char* dir = command.workDir.c_str();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int report = status[1];
    if (const int step = assignToJob(parent); step != 0) childFail(report, step);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      childFail(report, standardHandles);
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) childFail(report, signalState);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    if (::chdir(dir) != 0) childFail(report, workDir);
    // Everything above 2 is closed on exec, the status pipe included, so the helper's sockets,
    // logs and other engines' handles never reach the engine.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < maxFd; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
          childFail(report, closeRest);
        }
      }
    }
    ::execve(program, argv.data(), environ);
    childFail(report, exec);
  }
  const int forkError = errno;
  ::close(status[1]);
  ::close(input);
  ::close(output);
  if (pid < 0) {
    ::close(status[0]);
    return "start sing-box: fork: " + errnoText(forkError);
  }
  // Taken before the child can be reaped, so it names this child and nothing else.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int pidfdError = errno;
  ChildReport report;
  ssize_t got;
  do {
    got = ::read(status[0], &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got == 0 && pidfd >= 0) {
    pidOut = pid;
    pidfdOut = pidfd;
    return std::nullopt;
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
  if (got != static_cast<ssize_t>(sizeof report)) {
    return "start sing-box: pidfd: " + errnoText(got == 0 ? pidfdError : EIO);
  }
  return "start sing-box: " + stepText(report.step, command) + ": " + errnoText(report.error);
}

void sendSignal(std::intptr_t handle, int sig) {
  // A pidfd still names its process after it ended; the call then fails, harmlessly.
  ::syscall(SYS_pidfd_send_signal, static_cast<int>(handle), sig, nullptr, 0U);
}

}  // namespace

DirError EngineProcess::start(const EngineCommand& command, EngineProcess& process) {
  DirError result;
  int pid = 0;
  int pidfd = -1;
  SpawnThread::instance().run([&] { result = spawn(command, pid, pidfd); });
  if (result) return result;
  process = EngineProcess();
  process._pid = pid;
  process._handle = pidfd;
  return std::nullopt;
}

void EngineProcess::kill() {
  if (isOpen()) sendSignal(_handle, SIGKILL);
}

ExitResult EngineProcess::wait() {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(_handle), &info, WEXITED) !=
         0) {
    if (errno != EINTR) return errnoText(errno);
  }
  if (info.si_code == CLD_EXITED) {
    if (info.si_status == 0) return std::nullopt;
    return exitStatusText(static_cast<std::uint32_t>(info.si_status));
  }
  return "killed by signal " + std::to_string(info.si_status);
}

void EngineProcess::close() {
  if (_handle != invalidHandle) ::close(static_cast<int>(_handle));
  _handle = invalidHandle;
  _pid = 0;
}

}  // namespace qox::helper
