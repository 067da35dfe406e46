// Loaded into a Qt program (LD_PRELOAD) by ui_stalls: notes every gap of more than 16 ms
// ($QOX_HEARTBEAT_GAP_MS when set) in the UI thread's event loop and where the UI thread was
// meanwhile. A 4 ms timer on the UI thread stamps a heartbeat; a watcher thread looks every
// millisecond, and while a beat is overdue it stops the UI thread with a signal every 4 ms to take
// its stack. When the beat comes again the watcher appends the gap to the file $QOX_HEARTBEAT_FILE:
//   gap START WALL CPU RUNQ SAMPLES     nanoseconds: the last beat before the gap on
//                                       CLOCK_MONOTONIC, the gap's length, the UI thread's time
//                                       on a CPU in it and its time waiting for a CPU (schedstat)
//   sample                              one stack, innermost frame first, each frame as
//   frame MODULE OFFSET NAME              its file, its offset in it (hexadecimal) and the
//                                         nearest dynamic symbol ("-" when none)
// The first gap runs from the making of the application object to the first beat: the start up
// to the first frame. The program itself is not changed.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long long gapLimit = 16'000'000;
std::string executable;
constexpr long long kSampleEvery = 4'000'000;
constexpr int kMaxSamples = 16;
constexpr int kDepth = 64;

long long monotonic() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::atomic<long long> beat{0};
pid_t uiThread = 0;

// The stack the signal handler takes; the watcher waits for the handler's stamp.
std::array<void*, kDepth> sampled{};
std::atomic<int> sampledDepth{0};
std::atomic<unsigned> sampledSerial{0};

void takeSample(int) {
  const int saved = errno;
  sampledDepth.store(::backtrace(sampled.data(), kDepth), std::memory_order_relaxed);
  sampledSerial.fetch_add(1, std::memory_order_release);
  errno = saved;
}

struct Sched {
  long long run = 0;
  long long wait = 0;
};

Sched readSched(int fd) {
  char text[128];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  Sched sched;
  if (got <= 0) return sched;
  text[got] = '\0';
  char* end = nullptr;
  sched.run = std::strtoll(text, &end, 10);
  sched.wait = std::strtoll(end, nullptr, 10);
  return sched;
}

void watch(std::string file, int signal) {
  const std::string path = "/proc/self/task/" + std::to_string(uiThread) + "/schedstat";
  const int sched = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (sched < 0) return;
  long long last = beat.load();
  Sched atLast = readSched(sched);
  bool inGap = false;
  long long nextSample = 0;
  std::vector<std::vector<void*>> samples;
  for (;;) {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
    const long long now = monotonic();
    const long long current = beat.load();
    const Sched reading = readSched(sched);
    if (current != last) {
      if (inGap) {
        std::string out = "gap " + std::to_string(last) + " " + std::to_string(current - last) +
                          " " + std::to_string(reading.run - atLast.run) + " " +
                          std::to_string(reading.wait - atLast.wait) + " " +
                          std::to_string(samples.size()) + "\n";
        for (const auto& stack : samples) {
          out += "sample\n";
          for (void* address : stack) {
            Dl_info info{};
            // A return address: the call is the byte before it.
            void* call = static_cast<char*>(address) - 1;
            if (::dladdr(call, &info) == 0 || info.dli_fname == nullptr) continue;
            // The program itself may come without a name.
            const std::string module = *info.dli_fname ? info.dli_fname : executable;
            char offset[32];
            std::snprintf(offset, sizeof offset, "%lx",
                          static_cast<unsigned long>(static_cast<char*>(call) -
                                                     static_cast<char*>(info.dli_fbase)));
            out += "frame " + module + " " + offset + " " +
                   (info.dli_sname ? info.dli_sname : "-") + "\n";
          }
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
          const ssize_t written = ::write(fd, out.data(), out.size());
          (void)written;
          ::close(fd);
        }
        samples.clear();
        inGap = false;
      }
      last = current;
      atLast = reading;
      continue;
    }
    if (now - last <= gapLimit) continue;
    if (!inGap) {
      inGap = true;
      nextSample = now;
    }
    if (now >= nextSample && static_cast<int>(samples.size()) < kMaxSamples) {
      nextSample = now + kSampleEvery;
      const unsigned before = sampledSerial.load(std::memory_order_acquire);
      ::syscall(SYS_tgkill, ::getpid(), uiThread, signal);
      for (int i = 0; i < 200 && sampledSerial.load(std::memory_order_acquire) == before; ++i) {
        const timespec wait{0, 10'000};
        ::nanosleep(&wait, nullptr);
      }
      if (sampledSerial.load(std::memory_order_acquire) != before) {
        const int depth = sampledDepth.load(std::memory_order_relaxed);
        // The handler's own frames come first.
        samples.emplace_back(sampled.begin() + std::min(depth, 2), sampled.begin() + depth);
      }
    }
  }
}

void installProbe() {
  const char* file = std::getenv("QOX_HEARTBEAT_FILE");
  QCoreApplication* application = QCoreApplication::instance();
  if (!file || !application) return;
  uiThread = static_cast<pid_t>(::syscall(SYS_gettid));
  if (const char* limit = std::getenv("QOX_HEARTBEAT_GAP_MS")) {
    gapLimit = std::max(1LL, std::atoll(limit)) * 1'000'000;
  }
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) executable.assign(path, static_cast<std::size_t>(length));
  beat.store(monotonic());
  // backtrace loads its unwinder at its first call: not inside the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  const int signal = SIGRTMIN + 7;
  struct sigaction action {};
  action.sa_handler = takeSample;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // The watcher must not take the signal itself.
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, signal);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread(watch, std::string(file), signal).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  auto* heartbeat = new QTimer(application);
  heartbeat->setTimerType(Qt::PreciseTimer);
  QObject::connect(heartbeat, &QTimer::timeout, [] { beat.store(monotonic()); });
  heartbeat->start(4);
}

[[maybe_unused]] const bool registered = [] {
  qAddPreRoutine(installProbe);
  return true;
}();

}  // namespace
