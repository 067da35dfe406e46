// QOX's start on the offscreen platform beside a bare Qt window (bare_window_program: one
// widget of the same size, shown) and the same window with the app's theme, bundled fonts and a
// page of its views (themed_window_program), each started the same way, in one run:
//   - time to the first frame: from starting the process until the first paint of the app's
//     root view (the widget "qox-root"; the other windows' own widgets) is finished, as the
//     first-paint probe loaded into each program stamps it;
//   - the CPU time the program spent until that frame, all its threads (counter cpu_ms: on a
//     loaded machine it shows the work apart from the waits for a core);
//   - memory once idle, one second after that frame: VmRSS and its peak VmHWM (counters rss_mb
//     and hwm_mb).
// Each start uses a fresh runtime folder and home, so every QOX start is a first instance with
// empty stores. The starts of the programs are interleaved at random (unless the command line
// says otherwise), and each figure is the median of its repetitions; the ratios are printed
// after the runs. Goals: QOX's first frame within 1.5 times the bare window's; the themed
// window's within 1.2 times, with at most 1.5 times its memory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_probe.h"
#include "bench/ratio_report.h"

namespace {

using qox::bench::FirstPaint;
using qox::bench::monotonicNanoseconds;
using qox::bench::statusMegabytes;
using qox::bench::waitForFirstPaint;

enum class Program { qox, bare, themed };

void startAndMeasure(benchmark::State& state, Program program) {
  const char* const programs[] = {QOX_PROGRAM, BARE_WINDOW_PROGRAM, THEMED_WINDOW_PROGRAM};
  const char* const roots[] = {"qox-root", "bare-root", "themed-root"};
  const auto index = static_cast<std::size_t>(program);
  double rssTotal = 0;
  double hwmTotal = 0;
  double cpuTotal = 0;
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString run = folder.path() + QStringLiteral("/run");
    QDir().mkpath(run);
    ::chmod(run.toLocal8Bit().constData(), 0700);
    const QString stampPath = folder.path() + QStringLiteral("/first-paint");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", run);
    environment.insert("HOME", folder.path());
    environment.insert("XDG_CONFIG_HOME", folder.path() + "/.config");
    environment.insert("XDG_DATA_HOME", folder.path() + "/.local/share");
    environment.insert("XDG_CACHE_HOME", folder.path() + "/.cache");
    environment.insert("LD_PRELOAD", QStringLiteral(FIRST_PAINT_PROBE));
    environment.insert("QOX_PROBE_WIDGET", roots[index]);
    environment.insert("QOX_PROBE_FILE", stampPath);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = monotonicNanoseconds();
    process.start(QString::fromLocal8Bit(programs[index]), {});
    const std::optional<FirstPaint> painted =
        process.waitForStarted(10000) ? waitForFirstPaint(process, stampPath) : std::nullopt;
    if (!painted) {
      state.SkipWithError("the program did not paint its first frame");
      break;
    }
    state.SetIterationTime(static_cast<double>(painted->at - started) / 1e9);
    cpuTotal += static_cast<double>(painted->cpu) / 1e6;

    std::this_thread::sleep_for(std::chrono::seconds(1));
    rssTotal += statusMegabytes(process.processId(), "VmRSS:");
    hwmTotal += statusMegabytes(process.processId(), "VmHWM:");
    process.kill();
    process.waitForFinished(5000);
  }
  if (state.iterations() > 0) {
    state.counters["rss_mb"] = rssTotal / static_cast<double>(state.iterations());
    state.counters["hwm_mb"] = hwmTotal / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuTotal / static_cast<double>(state.iterations());
  }
}

void BM_QoxStart(benchmark::State& state) { startAndMeasure(state, Program::qox); }
void BM_BareWindowStart(benchmark::State& state) { startAndMeasure(state, Program::bare); }
void BM_ThemedWindowStart(benchmark::State& state) { startAndMeasure(state, Program::themed); }

BENCHMARK(BM_BareWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThemedWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QoxStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  qox::bench::runWithRatios(
      argc, argv,
      {{"first frame of QOX / bare window", "BM_QoxStart", "BM_BareWindowStart", 1.5, "", false},
       {"CPU until the first frame, QOX / bare window", "BM_QoxStart", "BM_BareWindowStart", 1.5,
        "cpu_ms", false},
       {"first frame of the themed window / bare window", "BM_ThemedWindowStart",
        "BM_BareWindowStart", 1.2, "", false},
       {"CPU until the first frame, themed / bare window", "BM_ThemedWindowStart",
        "BM_BareWindowStart", 1.2, "cpu_ms", false},
       {"idle memory of the themed window / bare window", "BM_ThemedWindowStart",
        "BM_BareWindowStart", 1.5, "rss_mb", false}},
      10);
  return 0;
}
