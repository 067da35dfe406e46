// The real QOX on the local service stack beside the bare window program (bare_window_program),
// in one run, each started the same way and pinned to the same cores:
//   - cold start to the first frame of home with its content, with a saved session: the session
//     comes from one road through the app first (road_app, sign-in to report, which also picks a
//     location and accepts the data consent); then each start of QOX is a new process with those
//     user folders and a fresh runtime folder, stamped by the first-paint probe at the first
//     frame in which the ball's label, the session row and the location card are all painted
//     (they fade in together; the frame counts once they are drawn at all). The card must name
//     a location by then, not "Choose country". The bare window is stamped at its first frame.
//     Goal: at most 2 times the bare window's. Beside the time: the program's CPU time until
//     then, all its threads (counter cpu_ms), and its minor page faults (faults: the pages it
//     touched first, mapping libraries and memory, which on a loaded machine are much of it).
//   - resident memory connected and idle: the real QOX, started the same way, with the probe
//     tapping the ball once home takes input; 60 s after the label says "Connected" its VmRSS
//     (counters rss_mb, and anon_mb and file_mb, its anonymous and file-backed parts), against
//     the bare window 60 s after its first frame. Goal: at most 1.8 times.
// Every figure is the median of 5 runs, the runs of all four interleaved at random (unless the
// command line says otherwise). The measured programs run on the cores $QOX_BENCH_CPUS (a list
// such as "6,7"; by default the last two this benchmark may use), the stack and the helper on
// the rest. $QOX_BENCH_IDLE_SECONDS shortens the idle (60 s by default) for a quick look, and
// $QOX_BENCH_SCREENS names a folder for a picture of each first frame. The load of the machine
// (/proc/loadavg) is printed before and after; with $QOX_BENCH_MAPPINGS (a folder) each idle
// program's resident KiB per mapping are written there (and the last one's /proc/PID/smaps).
// $QOX_BENCH_VARIANTS ("NAME=FOLDER,...") adds the start of other builds of QOX, each a folder
// holding QOX and data/ (built against the same stack) and, when it has one, a file "environment"
// of NAME=VALUE lines to start it with, interleaved with the rest: to measure one change against
// another in the same run (a variant whose environment names QOX_PROBE_WIDGET is stamped at that
// widget with no location checked: the bare window with libraries preloaded, say, to weigh what
// loading them costs); $QOX_BENCH_QOX (such a folder) is installed as the QOX measured instead
// of this build's, and its idle starts with that folder's environment too. The connected parts
// (the road and each connected idle) bind the machine-wide port of the sing-box stand-in's
// control API: run the whole benchmark under `flock /tmp/qox-9090.lock`, or set $QOX_BENCH_LOCK
// to that file and it takes the lock itself around those parts only (then not under flock as
// well: the two would wait for each other).
//
// Needs a build against a local stack and that stack's helper not running: it starts both
// itself, as the road test does. scripts/bench-local builds an optimised one of its own and runs
// it; in the `local` preset's debug build (scripts/run --stop first) the figures say little.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_probe.h"
#include "bench/ratio_report.h"
#include "tests/helper/helper_harness.h"

namespace {

namespace fs = std::filesystem;
using qox::bench::monotonicNanoseconds;
using qox::bench::statusMegabytes;
using qox::bench::waitForFirstPaint;
using qox::bench::waitForLine;

constexpr const char* kEmail = "bench.user@example.test";
// What the first frame of home must hold, as the probe's widget list.
constexpr const char* kHomeContent = "home-orb-label,session-row,country-card";

std::string loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString() : "unknown";
}

// The cores the measured programs run on.
cpu_set_t measuredCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (const char* given = std::getenv("QOX_BENCH_CPUS")) {
    for (const QString& core : QString::fromLatin1(given).split(',', Qt::SkipEmptyParts)) {
      CPU_SET(core.trimmed().toInt(), &cores);
    }
    return cores;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  int taken = 0;
  for (int core = CPU_SETSIZE - 1; core >= 0 && taken < 2; --core) {
    if (CPU_ISSET(core, &allowed)) {
      CPU_SET(core, &cores);
      ++taken;
    }
  }
  return cores;
}

std::string coreList(const cpu_set_t& cores) {
  std::string list;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (!CPU_ISSET(core, &cores)) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(core);
  }
  return list;
}

// Holds $QOX_BENCH_LOCK (when set) while it lives.
class PortLock {
 public:
  PortLock() {
    const char* path = std::getenv("QOX_BENCH_LOCK");
    if (!path) return;
    _fd = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (_fd >= 0) ::flock(_fd, LOCK_EX);
  }
  ~PortLock() {
    if (_fd >= 0) ::close(_fd);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int _fd = -1;
};

int idleSeconds() {
  const char* given = std::getenv("QOX_BENCH_IDLE_SECONDS");
  const int seconds = given ? std::atoi(given) : 60;
  return seconds > 0 ? seconds : 60;
}

// The stack, the helper and one signed-in user, for the whole run.
struct Road {
  fs::path user;  // the user folders, inside the home (the helper takes files only from there)
  fs::path log;
  QProcess stack;
  std::unique_ptr<qox::testing::HelperHarness> helper;
  cpu_set_t measured{};
  cpu_set_t others{};
  std::string failure;
  int grabs = 0;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((user / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((user / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((user / "cache").string()));
    return env;
  }

  // The installed QOX beside the helper: the one the helper admits.
  QString qox() const { return QString::fromStdString((helper->root() / "QOX").string()); }

  bool start() {
    measured = measuredCores();
    ::sched_getaffinity(0, sizeof others, &others);
    for (int core = 0; core < CPU_SETSIZE; ++core) {
      if (CPU_ISSET(core, &measured)) CPU_CLR(core, &others);
    }
    if (CPU_COUNT(&others) == 0) others = measured;
    // The stack and the helper inherit this process's cores.
    ::sched_setaffinity(0, sizeof others, &others);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      failure = "no home folder";
      return false;
    }
    std::string pattern = (fs::path(found->pw_dir) / ".cache" / "qox-bench-XXXXXX").string();
    fs::create_directories(fs::path(pattern).parent_path());
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    user = pattern;
    log = user / "stack.log";
    stack.setStandardOutputFile(QString::fromStdString(log.string()));
    stack.start(QOX_STACK_PROGRAM, {"serve", QOX_BENCH_STACK_DIR});
    if (!waitFor([&] { return said("qox-stack: ready"); }, 20)) {
      failure = "the stack did not start";
      return false;
    }
    helper = std::make_unique<qox::testing::HelperHarness>(
        fs::path(QOX_BENCH_STACK_DIR) / "helper",
        qox::testing::HelperPrograms{QOX_HELPER_PROGRAM, QOX_STANDIN_SING_BOX, QOX_ROAD_APP});
    if (!helper->start()) {
      failure = "the helper did not start (is scripts/run's still running?)";
      return false;
    }
    // One road signs in and leaves the session saved.
    std::optional<std::string> last;
    {
      const PortLock port;
      last = runRoad();
    }
    if (!last || last->find("\"report sent\"") == std::string::npos ||
        last->find("\"ok\":true") == std::string::npos) {
      failure = "the road did not sign in: " + last.value_or("nothing");
      return false;
    }
    // From now on the real QOX is the installed app, with its library in the data folder.
    fs::path program = QOX_PROGRAM;
    fs::path library = QOX_APP_LIBRARY;
    if (const char* other = std::getenv("QOX_BENCH_QOX")) {
      program = fs::path(other) / "QOX";
      library = fs::path(other) / "data" / library.filename();
    }
    std::error_code error;
    fs::create_directories(helper->root() / "data", error);
    fs::copy_file(program, helper->root() / "QOX", fs::copy_options::overwrite_existing, error);
    if (!error) {
      fs::copy_file(library, helper->root() / "data" / library.filename(),
                    fs::copy_options::overwrite_existing, error);
    }
    if (error) {
      failure = "QOX could not be laid out beside the helper: " + error.message();
      return false;
    }
    return true;
  }

  // Runs road_app's sign-in road; its last line.
  std::optional<std::string> runRoad() {
    QProcess app;
    app.setProcessEnvironment(environment());
    const QString screens = QString::fromStdString((user / "screens").string());
    app.start(qox(), {"road", QString::fromStdString(log.string()), screens, kEmail,
                      QString::fromStdString(helper->state().string())});
    if (!app.waitForStarted(10000)) return std::nullopt;
    app.waitForFinished(180000);
    const QList<QByteArray> lines = app.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? std::nullopt : std::optional<std::string>(lines.last().toStdString());
  }

  // A measured program: the user's folders, a fresh runtime folder in `folder`, the probe
  // loaded with the variables given (an LD_PRELOAD among them is loaded before the probe), on
  // the measured cores.
  void prepare(QProcess& process, const QTemporaryDir& folder,
               const std::vector<std::pair<QString, QString>>& probe) {
    const QString run = folder.path() + QStringLiteral("/run");
    QDir().mkpath(run);
    ::chmod(run.toLocal8Bit().constData(), 0700);
    QProcessEnvironment env = environment();
    env.insert("XDG_RUNTIME_DIR", run);
    env.insert("LD_PRELOAD", QStringLiteral(FIRST_PAINT_PROBE));
    for (const auto& [name, value] : probe) {
      env.insert(name, name == QLatin1String("LD_PRELOAD")
                           ? value + QLatin1Char(':') + QStringLiteral(FIRST_PAINT_PROBE)
                           : value);
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const cpu_set_t cores = measured;
    process.setChildProcessModifier([cores] { ::sched_setaffinity(0, sizeof cores, &cores); });
  }

  // Where the next picture of a first frame goes, when pictures are asked for.
  QString nextGrab(const char* program) {
    const char* folder = std::getenv("QOX_BENCH_SCREENS");
    if (!folder) return {};
    QDir().mkpath(QString::fromLocal8Bit(folder));
    return QStringLiteral("%1/first-frame-%2-%3.png")
        .arg(QString::fromLocal8Bit(folder), QString::fromLatin1(program))
        .arg(++grabs);
  }

  bool said(const char* prefix) const {
    QFile file(QString::fromStdString(log.string()));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(prefix);
  }

  template <typename F>
  static bool waitFor(F done, int seconds) {
    const long long end = monotonicNanoseconds() + seconds * 1000000000LL;
    while (monotonicNanoseconds() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ~Road() {
    if (helper) helper->stop();
    stack.terminate();
    stack.waitForFinished(10000);
    std::error_code ignored;
    if (!user.empty()) fs::remove_all(user, ignored);
  }
};

Road* road = nullptr;

// The NAME=VALUE lines of a variant's "environment" file.
std::vector<std::pair<QString, QString>> variantEnvironment(const QString& folder) {
  std::vector<std::pair<QString, QString>> variables;
  QFile file(folder + QStringLiteral("/environment"));
  if (!file.open(QIODevice::ReadOnly)) return variables;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype equals = line.indexOf('=');
    if (equals > 0) {
      variables.emplace_back(QString::fromLocal8Bit(line.left(equals)),
                             QString::fromLocal8Bit(line.mid(equals + 1)));
    }
  }
  return variables;
}

void startToFirstFrame(benchmark::State& state, bool qox, QString program = {},
                       std::vector<std::pair<QString, QString>> extra = {}) {
  if (!road) {
    state.SkipWithError("no road");
    return;
  }
  double cpuTotal = 0;
  double faultTotal = 0;
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString stampPath = folder.path() + QStringLiteral("/first-paint");
    QProcess process;
    std::vector<std::pair<QString, QString>> probe = {
        {"QOX_PROBE_WIDGET", QString::fromLatin1(qox ? kHomeContent : "bare-root")},
        {"QOX_PROBE_FILE", stampPath},
        {"QOX_PROBE_GRAB", road->nextGrab(qox ? "qox" : "bare")}};
    probe.insert(probe.end(), extra.begin(), extra.end());
    road->prepare(process, folder, probe);
    const long long started = monotonicNanoseconds();
    if (program.isEmpty()) program = qox ? road->qox() : QStringLiteral(BARE_WINDOW_PROGRAM);
    process.start(program, {});
    const auto painted =
        process.waitForStarted(10000) ? waitForFirstPaint(process, stampPath) : std::nullopt;
    process.kill();
    process.waitForFinished(5000);
    if (!painted) {
      state.SkipWithError("no first frame");
      break;
    }
    if (qox) {
      const auto card = painted->shown.find(QStringLiteral("country-card"));
      // Without a location the card's whole name is the placeholder.
      if (card == painted->shown.end() || card->second.isEmpty() ||
          card->second == QLatin1String("Choose country") ||
          card->second == QStringLiteral("Выбрать страну")) {
        state.SkipWithError(
            ("home's first frame names no location: " +
             (card == painted->shown.end() ? std::string("no card") : card->second.toStdString()))
                .c_str());
        break;
      }
    }
    state.SetIterationTime(static_cast<double>(painted->at - started) / 1e9);
    cpuTotal += static_cast<double>(painted->cpu) / 1e6;
    faultTotal += static_cast<double>(painted->faults);
  }
  if (state.iterations() > 0) {
    state.counters["cpu_ms"] = cpuTotal / static_cast<double>(state.iterations());
    state.counters["faults"] = faultTotal / static_cast<double>(state.iterations());
  }
}

void BM_QoxHomeStart(benchmark::State& state) { startToFirstFrame(state, true); }
void BM_BareWindowStart(benchmark::State& state) { startToFirstFrame(state, false); }

// Resident memory after idling: connected for QOX.
void idleMemory(benchmark::State& state, bool qox) {
  if (!road) {
    state.SkipWithError("no road");
    return;
  }
  double rss = -1;
  double anon = -1;
  double file = -1;
  for (auto _ : state) {
    const long long started = monotonicNanoseconds();
    QTemporaryDir folder;
    const QString stampPath = folder.path() + QStringLiteral("/probe");
    QProcess process;
    std::optional<PortLock> port;
    if (qox) {
      port.emplace();
      std::vector<std::pair<QString, QString>> variables;
      if (const char* other = std::getenv("QOX_BENCH_QOX")) {
        variables = variantEnvironment(QString::fromLocal8Bit(other));
      }
      variables.emplace_back("QOX_PROBE_CONNECT", stampPath);
      road->prepare(process, folder, variables);
    } else {
      road->prepare(process, folder,
                    {{"QOX_PROBE_WIDGET", "bare-root"}, {"QOX_PROBE_FILE", stampPath}});
    }
    process.start(qox ? road->qox() : QString::fromLocal8Bit(BARE_WINDOW_PROGRAM), {});
    bool up = process.waitForStarted(10000);
    if (up) {
      up = qox ? waitForLine(process, stampPath, "connected", 60).has_value()
               : waitForFirstPaint(process, stampPath).has_value();
    }
    if (up) {
      std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
      rss = statusMegabytes(process.processId(), "VmRSS:");
      anon = statusMegabytes(process.processId(), "RssAnon:");
      file = statusMegabytes(process.processId(), "RssFile:");
      if (const char* where = std::getenv("QOX_BENCH_MAPPINGS")) {
        QFile out(QString::fromLocal8Bit(where) + (qox ? "/qox" : "/bare") + ".txt");
        if (out.open(QIODevice::WriteOnly | QIODevice::Append)) {
          for (const auto& [mapping, kib] : qox::bench::residentByMapping(process.processId())) {
            out.write(QByteArray::number(kib) + " " + mapping + "\n");
          }
          out.write("\n");
        }
        // The whole table as well, a mapping at a time (the last idle's).
        QFile table(QStringLiteral("/proc/%1/smaps").arg(process.processId()));
        QFile copy(QString::fromLocal8Bit(where) + (qox ? "/qox" : "/bare") + ".smaps");
        if (table.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) {
          copy.write(table.readAll());
        }
      }
    }
    bool down = true;
    if (up && qox) {
      // The tunnel goes down before the next start, which must find none.
      ::kill(static_cast<pid_t>(process.processId()), SIGUSR1);
      down = waitForLine(process, stampPath, "disconnected", 30).has_value();
    }
    process.kill();
    process.waitForFinished(5000);
    if (!up || !down || rss < 0) {
      state.SkipWithError(qox ? (up ? "QOX did not disconnect" : "QOX did not connect")
                              : "the bare window did not show");
      break;
    }
    state.SetIterationTime(static_cast<double>(monotonicNanoseconds() - started) / 1e9);
  }
  state.counters["rss_mb"] = rss;
  state.counters["anon_mb"] = anon;
  state.counters["file_mb"] = file;
}

void BM_QoxConnectedIdle(benchmark::State& state) { idleMemory(state, true); }
void BM_BareWindowIdle(benchmark::State& state) { idleMemory(state, false); }

BENCHMARK(BM_BareWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QoxHomeStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareWindowIdle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_QoxConnectedIdle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::printf("load before: %s\n", loadAverage().c_str());
  Road prepared;
  if (prepared.start()) {
    road = &prepared;
    std::printf("measured programs on cores %s, the stack and the helper on %s; idle %d s\n",
                coreList(prepared.measured).c_str(), coreList(prepared.others).c_str(),
                idleSeconds());
  } else {
    std::fprintf(stderr, "local_stack_bench: %s\n", prepared.failure.c_str());
  }
  std::fflush(stdout);
  std::vector<qox::bench::Ratio> ratios = {
      {"first frame of home with its content, QOX / bare window", "BM_QoxHomeStart",
       "BM_BareWindowStart", 2.0, "", false},
      {"CPU until that frame, QOX / bare window", "BM_QoxHomeStart", "BM_BareWindowStart", 0,
       "cpu_ms", false},
      {"page faults until that frame, QOX / bare window", "BM_QoxHomeStart", "BM_BareWindowStart",
       0, "faults", false},
      {"memory connected and idle, QOX / bare window", "BM_QoxConnectedIdle", "BM_BareWindowIdle",
       1.8, "rss_mb", false}};
  if (const char* variants = std::getenv("QOX_BENCH_VARIANTS")) {
    for (const QString& variant : QString::fromLocal8Bit(variants).split(',', Qt::SkipEmptyParts)) {
      const QString name = variant.section('=', 0, 0);
      const QString folder = variant.section('=', 1);
      const QString program = folder + QStringLiteral("/QOX");
      const std::string function = "BM_QoxHomeStart_" + name.toStdString();
      benchmark::RegisterBenchmark(
          function.c_str(),
          [program, extra = variantEnvironment(folder)](benchmark::State& state) {
            // A variant that names the widget to stamp is another program measured as the bare
            // window is (the bare window with libraries preloaded, say): no location to check.
            const bool own = std::none_of(extra.begin(), extra.end(), [](const auto& variable) {
              return variable.first == QLatin1String("QOX_PROBE_WIDGET");
            });
            startToFirstFrame(state, own, program, extra);
          })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      ratios.push_back(
          {"first frame of home with its content, " + name.toStdString() + " / bare window",
           function, "BM_BareWindowStart", 2.0, "", false});
    }
  }
  qox::bench::runWithRatios(argc, argv, ratios, 5);
  std::printf("load after: %s\n", loadAverage().c_str());
  return 0;
}
