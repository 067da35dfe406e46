// QOX on the local service stack beside the bare window program (bare_window_program), in one
// run, each started the same way:
//   - cold start to the first frame of the home screen with a saved session: the session comes
//     from one road through the app first (road_app, sign-in to report), then each start of QOX
//     is a new process with those user folders and a fresh runtime folder, stamped by the
//     first-paint probe when the home page ("page-home") first paints. Goal: at most 1.5 times
//     the bare window's first frame.
//   - resident memory connected and idle for 60 s: the app (road_app's "idle" part: connect,
//     then nothing for 60 s) against the bare window idle as long (counter rss_mb). Goal: at
//     most 2 times.
// Needs a build against a local stack and that stack's helper not running: it starts both
// itself, as the road test does. scripts/bench-local builds an optimised one of its own and runs
// it; in the `local` preset's debug build (scripts/run --stop first) the figures say little.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_probe.h"
#include "bench/ratio_report.h"
#include "tests/helper/helper_harness.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qox::bench::monotonicNanoseconds;
using qox::bench::statusMegabytes;
using qox::bench::waitForFirstPaint;

constexpr const char* kEmail = "bench.user@example.test";

// The stack, the helper and one signed-in user, for the whole run.
struct Road {
  fs::path user;  // the user folders, inside the home (the helper takes files only from there)
  fs::path log;
  QProcess stack;
  std::unique_ptr<qox::testing::HelperHarness> helper;
  std::string failure;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((user / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((user / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((user / "cache").string()));
    return env;
  }

  bool start() {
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
    const std::optional<std::string> last = runApp("road", {});
    if (!last || last->find("\"report sent\"") == std::string::npos ||
        last->find("\"ok\":true") == std::string::npos) {
      failure = "the road did not sign in: " + last.value_or("nothing");
      return false;
    }
    return true;
  }

  // Runs road_app's part; its last line.
  std::optional<std::string> runApp(const char* part, const std::function<void(qint64)>& whileUp) {
    QProcess app;
    app.setProcessEnvironment(environment());
    const QString screens = QString::fromStdString((user / "screens").string());
    app.start(QString::fromStdString((helper->root() / "QOX").string()),
              {part, QString::fromStdString(log.string()), screens, kEmail,
               QString::fromStdString(helper->state().string())});
    if (!app.waitForStarted(10000)) return std::nullopt;
    if (whileUp) whileUp(app.processId());
    app.waitForFinished(180000);
    const QList<QByteArray> lines = app.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? std::nullopt : std::optional<std::string>(lines.last().toStdString());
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

void startToFirstFrame(benchmark::State& state, bool qox) {
  if (!road) {
    state.SkipWithError("no road");
    return;
  }
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString run = folder.path() + QStringLiteral("/run");
    QDir().mkpath(run);
    ::chmod(run.toLocal8Bit().constData(), 0700);
    const QString stampPath = folder.path() + QStringLiteral("/first-paint");
    QProcessEnvironment environment = road->environment();
    environment.insert("XDG_RUNTIME_DIR", run);
    environment.insert("LD_PRELOAD", QStringLiteral(FIRST_PAINT_PROBE));
    environment.insert("QOX_PROBE_WIDGET", qox ? "page-home" : "bare-root");
    environment.insert("QOX_PROBE_FILE", stampPath);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = monotonicNanoseconds();
    process.start(QString::fromLocal8Bit(qox ? QOX_PROGRAM : BARE_WINDOW_PROGRAM), {});
    const auto painted =
        process.waitForStarted(10000) ? waitForFirstPaint(process, stampPath) : std::nullopt;
    process.kill();
    process.waitForFinished(5000);
    if (!painted) {
      state.SkipWithError("no first frame of the page");
      break;
    }
    state.SetIterationTime(static_cast<double>(painted->at - started) / 1e9);
  }
}

void BM_QoxHomeStart(benchmark::State& state) { startToFirstFrame(state, true); }
void BM_BareWindowStart(benchmark::State& state) { startToFirstFrame(state, false); }

// Resident memory after 60 s of idling: connected for the app.
void idleMemory(benchmark::State& state, bool app) {
  if (!road) {
    state.SkipWithError("no road");
    return;
  }
  double rss = -1;
  for (auto _ : state) {
    const long long started = monotonicNanoseconds();
    if (app) {
      const auto last = road->runApp("idle", {});
      if (!last || last->find("\"ok\":true") == std::string::npos) {
        state.SkipWithError(("the app did not idle connected: " + last.value_or("")).c_str());
        break;
      }
      const Json step = Json::parse(*last, nullptr, false);
      rss = std::stod(step.value("detail", std::string("-1")));
    } else {
      QProcess bare;
      QProcessEnvironment environment = road->environment();
      bare.setProcessEnvironment(environment);
      bare.start(QString::fromLocal8Bit(BARE_WINDOW_PROGRAM), {});
      bare.waitForStarted(10000);
      std::this_thread::sleep_for(std::chrono::seconds(60));
      rss = statusMegabytes(bare.processId(), "VmRSS:");
      bare.kill();
      bare.waitForFinished(5000);
    }
    state.SetIterationTime(static_cast<double>(monotonicNanoseconds() - started) / 1e9);
  }
  state.counters["rss_mb"] = rss;
}

void BM_AppConnectedIdle(benchmark::State& state) { idleMemory(state, true); }
void BM_BareWindowIdle(benchmark::State& state) { idleMemory(state, false); }

BENCHMARK(BM_BareWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QoxHomeStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareWindowIdle)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_AppConnectedIdle)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  Road prepared;
  if (prepared.start()) {
    road = &prepared;
  } else {
    std::fprintf(stderr, "local_stack_bench: %s\n", prepared.failure.c_str());
  }
  qox::bench::runWithRatios(argc, argv,
                            {{"first frame of home with a saved session, QOX / bare window",
                              "BM_QoxHomeStart", "BM_BareWindowStart", 1.5, "", false},
                             {"memory connected and idle 60 s, app / bare window",
                              "BM_AppConnectedIdle", "BM_BareWindowIdle", 2.0, "rss_mb", false}},
                            5);
  return 0;
}
