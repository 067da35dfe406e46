// What the real QOX costs while it waits, connected on the local stack, beside the bare window
// program (bare_window_program), in one run: the CPU share and the wake-ups a second of each,
// with the window shown, minimised and (QOX only) hidden as closing to the tray hides it.
//
// The user signs in once with road_app (the road test's driver, whose own waits wake every
// 10 ms), then the real runner and app are laid out in its place and started with the session
// it saved; the idle probe (idle_probe, loaded with LD_PRELOAD, without a timer of its own) taps
// the ball once to connect and minimises, hides and restores the windows on the benchmark's
// word. Each sample waits 3 s after the change, then reads /proc for --seconds (60 by default):
//   cpu_pct      the process's CPU time (all threads) in per cent of one core
//   ui_cpu_pct   the UI thread's own (its schedstat run time)
//   ui_wakeups   the UI thread's voluntary context switches a second: each is a sleep that
//                something ended
//   wakeups      the same summed over the threads alive at both ends of the sample
// Both programs are pinned to one CPU (--cpu, the last one by default), the samples of all five
// benchmarks are interleaved at random and each figure is the median of the repetitions (3 by
// default, --benchmark_repetitions). The machine's load average is printed before and after.
// $QOX_BENCH_QOX, a folder holding QOX and data/ of another build against the same stack, is
// measured instead of this build's QOX: run once with each to set two builds side by side.
//
// Goals: connected and shown at most 0.5 % of a core and 30 wake-ups a second on the UI thread;
// minimised and hidden, nothing from the UI (the UI thread's wake-ups are then those of the
// watchdog's tick every 30 s and the app's other slow timers).
//
// Needs a build against a local stack (scripts/bench-local idle_cost builds an optimised one),
// and that stack's helper not running (scripts/run's); the engine's control API moves off a
// held 9090 by itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_road.h"
#include "bench/process_probe.h"
#include "bench/ratio_report.h"

namespace {

namespace fs = std::filesystem;
using qox::bench::LocalRoad;
using qox::bench::monotonicNanoseconds;

constexpr const char* kEmail = "idle.user@example.test";

int sampleSeconds = 60;
int pinnedCpu = -1;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What /proc says of a process at one moment.
struct Reading {
  long long at = 0;            // CLOCK_MONOTONIC nanoseconds
  long long processTicks = 0;  // utime + stime of all threads, dead ones included
  long long uiRunNs = 0;       // the UI thread's time on a CPU
  long long uiVoluntary = 0;
  std::map<std::string, long long> voluntary;  // by thread id
};

long long fieldAfter(const std::string& text, const char* name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return 0;
  return std::atoll(text.c_str() + at + std::strlen(name));
}

Reading read(qint64 pid) {
  Reading reading;
  reading.at = monotonicNanoseconds();
  const fs::path proc = "/proc/" + std::to_string(pid);
  // utime and stime are fields 14 and 15 of stat; the fields after the command's closing
  // parenthesis start with field 3.
  const std::string stat = readText(proc / "stat");
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() > 12) {
      reading.processTicks = std::atoll(field[11].c_str()) + std::atoll(field[12].c_str());
    }
  }
  const fs::path ui = proc / "task" / std::to_string(pid);
  reading.uiRunNs = std::atoll(readText(ui / "schedstat").c_str());
  reading.uiVoluntary = fieldAfter(readText(ui / "status"), "\nvoluntary_ctxt_switches:");
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
    reading.voluntary[task.path().filename().string()] =
        fieldAfter(readText(task.path() / "status"), "\nvoluntary_ctxt_switches:");
  }
  return reading;
}

// A program started with the idle probe in it, pinned, steered through the probe's FIFO.
class Probed {
 public:
  bool start(const QString& program, const QStringList& arguments, QProcessEnvironment env,
             const QString& folder) {
    _fifo = folder + QStringLiteral("/commands");
    _reply = folder + QStringLiteral("/reply");
    if (::mkfifo(_fifo.toLocal8Bit().constData(), 0600) != 0) return false;
    env.insert("LD_PRELOAD", QStringLiteral(IDLE_PROBE));
    env.insert("QOX_IDLE_PROBE_FIFO", _fifo);
    env.insert("QOX_IDLE_PROBE_REPLY", _reply);
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.start(
        QStringLiteral("taskset"),
        QStringList{QStringLiteral("-c"), QString::number(pinnedCpu), program} + arguments);
    if (!_process.waitForStarted(10000)) return false;
    // The probe answers once the program's application object exists.
    return LocalRoad::waitFor([&] { return command("report").has_value(); }, 30);
  }

  // Sends the command; the label of the home ball once the probe has done it.
  std::optional<std::string> command(const char* line) {
    const int fd = ::open(_fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::string text = std::string(line) + "\n";
    const bool sent = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!sent) return std::nullopt;
    const long long serial = ++_serial;
    std::optional<std::string> label;
    LocalRoad::waitFor(
        [&] {
          const std::string reply = readText(_reply.toStdString());
          const std::size_t space = reply.find(' ');
          if (space == std::string::npos || std::atoll(reply.c_str()) != serial) return false;
          label = reply.substr(space + 1, reply.size() - space - 2);
          return true;
        },
        5);
    return label;
  }

  bool running() const { return _process.state() == QProcess::Running; }
  qint64 pid() const { return _process.processId(); }

  ~Probed() {
    if (_process.state() != QProcess::NotRunning) {
      _process.terminate();
      if (!_process.waitForFinished(5000)) _process.kill();
      _process.waitForFinished(5000);
    }
  }

 private:
  QProcess _process;
  QString _fifo;
  QString _reply;
  long long _serial = 0;
};

Probed* qoxProgram = nullptr;
Probed* bareProgram = nullptr;

enum class Shown { shown, minimised, hidden };

void sample(benchmark::State& state, Probed* program, Shown shown) {
  if (!program || !program->running()) {
    state.SkipWithError("the program is not running");
    return;
  }
  const char* change = shown == Shown::shown       ? "restore"
                       : shown == Shown::minimised ? "minimise"
                                                   : "hide";
  for (auto _ : state) {
    // From a state of the others' samples: show first, so a change always happens.
    program->command("restore");
    if (shown != Shown::shown) program->command(change);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Reading before = read(program->pid());
    std::this_thread::sleep_for(std::chrono::seconds(sampleSeconds));
    const Reading after = read(program->pid());
    const double seconds = static_cast<double>(after.at - before.at) / 1e9;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    long long wakeups = 0;
    for (const auto& [thread, count] : after.voluntary) {
      const auto earlier = before.voluntary.find(thread);
      if (earlier != before.voluntary.end()) wakeups += count - earlier->second;
    }
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] =
        100.0 * static_cast<double>(after.processTicks - before.processTicks) / tick / seconds;
    state.counters["ui_cpu_pct"] =
        100.0 * static_cast<double>(after.uiRunNs - before.uiRunNs) / 1e9 / seconds;
    state.counters["ui_wakeups"] =
        static_cast<double>(after.uiVoluntary - before.uiVoluntary) / seconds;
    state.counters["wakeups"] = static_cast<double>(wakeups) / seconds;
  }
  program->command("restore");
}

void BM_QoxShown(benchmark::State& state) { sample(state, qoxProgram, Shown::shown); }
void BM_QoxMinimised(benchmark::State& state) { sample(state, qoxProgram, Shown::minimised); }
void BM_QoxHidden(benchmark::State& state) { sample(state, qoxProgram, Shown::hidden); }
void BM_BareShown(benchmark::State& state) { sample(state, bareProgram, Shown::shown); }
void BM_BareMinimised(benchmark::State& state) { sample(state, bareProgram, Shown::minimised); }

#define IDLE_SAMPLE(name) BENCHMARK(name)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)
IDLE_SAMPLE(BM_QoxShown);
IDLE_SAMPLE(BM_QoxMinimised);
IDLE_SAMPLE(BM_QoxHidden);
IDLE_SAMPLE(BM_BareShown);
IDLE_SAMPLE(BM_BareMinimised);

std::string loadAverage() {
  std::string text = readText("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void report(const qox::bench::RatioReporter& reporter) {
  const auto counter = [&](const char* benchmark, const char* name) {
    const auto times = reporter.times(benchmark);
    const auto found = times.counters.find(name);
    return found == times.counters.end() ? -1.0 : found->second;
  };
  struct Line {
    const char* what;
    const char* measured;
    const char* floor;
    double cpuGoal;
    double wakeupGoal;
  };
  const Line lines[] = {
      {"connected and shown", "BM_QoxShown", "BM_BareShown", 0.5, 30},
      {"connected and minimised", "BM_QoxMinimised", "BM_BareMinimised", -1, -1},
      {"connected and hidden", "BM_QoxHidden", "BM_BareMinimised", -1, -1},
  };
  for (const Line& line : lines) {
    const double cpu = counter(line.measured, "cpu_pct");
    const double floorCpu = counter(line.floor, "cpu_pct");
    if (cpu < 0 || floorCpu < 0) {
      std::printf("ratio idle CPU %s, QOX / bare window: not measured\n", line.what);
      continue;
    }
    const double ui = counter(line.measured, "ui_cpu_pct");
    const double wakeups = counter(line.measured, "ui_wakeups");
    const double floorWakeups = counter(line.floor, "ui_wakeups");
    std::printf("ratio idle CPU %s, QOX / bare window: ", line.what);
    if (floorCpu > 0) {
      std::printf("%.2fx", cpu / floorCpu);
    } else {
      std::printf("(bare window at 0)");
    }
    std::printf(
        " (QOX %.3f %% of a core, UI thread %.3f %%, %.1f wake-ups/s on the UI thread, %.1f in "
        "all threads; bare window %.3f %%, %.1f wake-ups/s)",
        cpu, ui, wakeups, counter(line.measured, "wakeups"), floorCpu, floorWakeups);
    if (line.cpuGoal >= 0) {
      const bool met = cpu - floorCpu <= line.cpuGoal && wakeups <= line.wakeupGoal;
      std::printf(", goal QOX - bare <= %.2f %% and <= %.0f wake-ups/s: %s", line.cpuGoal,
                  line.wakeupGoal, met ? "met" : "missed");
    }
    std::printf("\n");
  }
  std::printf("load average before and after: %s\n", loadAverage().c_str());
}

// Takes --seconds=N and --cpu=N off the command line.
void takeOptions(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--seconds=", 0) == 0) {
      sampleSeconds = std::max(1, std::atoi(option.c_str() + 10));
    } else if (option.rfind("--cpu=", 0) == 0) {
      pinnedCpu = std::atoi(option.c_str() + 6);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (pinnedCpu < 0) pinnedCpu = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)) - 1;
}

// Signs the user in with the driver, then starts the real QOX with that session and connects it.
bool prepare(LocalRoad& road, Probed& app, Probed& floor, const QString& folder,
             std::string& failure) {
  if (!road.start(kEmail)) {
    failure = road.failure();
    return false;
  }
  QProcess driver;
  driver.setProcessEnvironment(road.environment());
  driver.start(road.app(), road.roadArguments("road", kEmail));
  driver.waitForFinished(180000);
  const QByteArray said = driver.readAllStandardOutput();
  if (!said.contains("\"report sent\",\"ok\":true")) {
    failure = "the road did not sign in: " + said.toStdString();
    return false;
  }
  std::string program = QOX_PROGRAM;
  std::string data = QOX_APP_FOLDER;
  if (const char* other = std::getenv("QOX_BENCH_QOX")) {
    program = (fs::path(other) / "QOX").string();
    data = (fs::path(other) / "data").string();
    std::printf("idle_cost: measuring the QOX in %s\n", other);
  }
  if (!road.useProgram(program, data)) {
    failure = road.failure();
    return false;
  }
  QDir().mkpath(folder + QStringLiteral("/qox"));
  QDir().mkpath(folder + QStringLiteral("/bare"));
  if (!app.start(road.app(), {}, road.environment(), folder + QStringLiteral("/qox"))) {
    failure = "QOX did not start with the probe";
    return false;
  }
  // Taps until the ball leaves the ring: the home screen takes taps once its start-up is done.
  std::optional<std::string> label;
  const bool connected = LocalRoad::waitFor(
      [&] {
        label = app.command("report");
        if (label == "Disconnected") {
          app.command("tap orb-scene");
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return label == "Connected";
      },
      90);
  if (!connected) {
    failure = "QOX did not connect; the ball says \"" + label.value_or("") + "\"";
    return false;
  }
  if (!floor.start(QStringLiteral(BARE_WINDOW_PROGRAM), {}, road.environment(),
                   folder + QStringLiteral("/bare"))) {
    failure = "the bare window did not start with the probe";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  takeOptions(argc, argv);
  QCoreApplication application(argc, argv);
  std::printf("idle_cost: samples of %d s, pinned to CPU %d; load average %s\n", sampleSeconds,
              pinnedCpu, loadAverage().c_str());
  std::fflush(stdout);
  QTemporaryDir folder;
  LocalRoad road({QOX_STACK_PROGRAM,
                  QOX_BENCH_STACK_DIR,
                  QOX_HELPER_PROGRAM,
                  QOX_STANDIN_SING_BOX,
                  QOX_ROAD_APP,
                  {}});
  // Declared after the road: they end before the helper and the stack do.
  Probed app;
  Probed floor;
  std::string failure;
  if (prepare(road, app, floor, folder.path(), failure)) {
    qoxProgram = &app;
    bareProgram = &floor;
  } else {
    std::fprintf(stderr, "idle_cost: %s\n", failure.c_str());
  }
  qox::bench::runWithRatios(argc, argv, {}, 3, report);
  if (qoxProgram) {
    const std::optional<std::string> label = app.command("report");
    std::printf("after the samples the ball says \"%s\"\n", label.value_or("").c_str());
  }
  return 0;
}
