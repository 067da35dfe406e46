// How long the UI thread is away from its event loop on the user's road, beside the bare window
// program (bare_window_program): the road test's driver (road_app) runs the real app on the
// local stack from the first start through sign-in, the data consent, connect, the ticking
// session, a location pick, disconnect and a problem report, then a later start that finds a
// newer release and installs it while connected; the heartbeat probe (heartbeat_probe, loaded
// with LD_PRELOAD) notes every gap of more than 16 ms in the UI thread's 4 ms heartbeat and
// samples the UI thread's stack while the gap lasts. The bare window runs as long with the same
// probe noting gaps from 6 ms on, the floor of what the machine's load alone brings. Counters of
// each run:
//   stall_ms   the longest gap, less the time the UI thread waited for a CPU in it (the
//              machine's load, not the program's work); the gap from the start to the first
//              beat (the start up to the first frame, with the fonts' set-up) and gaps in the
//              driver's own code (its screenshots) are left out
//   wall_ms    the same gap's length on the clock
// The road runs --benchmark_repetitions times (3 by default), interleaved with the bare window,
// and the ratio is of the medians. After the ratio the longest gaps of the last road are listed
// with the step they fell in, whose code they were in and where the UI thread was.
//
// Goal: no gap of more than 16 ms on the road.
//
// Needs a build against a local stack (scripts/bench-local ui_stalls builds an optimised one),
// and that stack's helper not running (scripts/run's); the engine's control API moves off a
// held 9090 by itself.
#include <benchmark/benchmark.h>
#include <cxxabi.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

using qox::bench::LocalRoad;
using qox::bench::monotonicNanoseconds;

constexpr const char* kEmail = "stalls.user@example.test";
constexpr double kGoalMs = 16;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Frame {
  std::string module;
  unsigned long offset = 0;
  std::string name;
};

struct Gap {
  long long start = 0;
  long long wall = 0;
  long long cpu = 0;
  long long runq = 0;
  std::vector<std::vector<Frame>> samples;
  std::string step;
  bool first = false;  // from the making of the application to the first beat
  std::string owner;   // "app" or "driver"
  double stallMs() const { return static_cast<double>(wall - runq) / 1e6; }
};

std::vector<Gap> readGaps(const std::string& path) {
  std::vector<Gap> gaps;
  std::istringstream lines(readText(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "gap") {
      Gap gap;
      words >> gap.start >> gap.wall >> gap.cpu >> gap.runq;
      gap.first = gaps.empty();
      gaps.push_back(gap);
    } else if (kind == "sample" && !gaps.empty()) {
      gaps.back().samples.emplace_back();
    } else if (kind == "frame" && !gaps.empty() && !gaps.back().samples.empty()) {
      Frame frame;
      std::string offset;
      words >> frame.module >> offset >> frame.name;
      frame.offset = std::stoul(offset, nullptr, 16);
      if (frame.name == "-") frame.name.clear();
      gaps.back().samples.back().push_back(frame);
    }
  }
  return gaps;
}

// Names an offset in a module from its symbol table (nm), which also holds the functions a
// library keeps to itself; the dynamic symbol the probe found otherwise.
class Symbols {
 public:
  std::string name(const Frame& frame) {
    auto& table = _tables[frame.module];
    if (!table) table = load(frame.module);
    const auto after = table->upper_bound(frame.offset);
    if (after != table->begin()) return std::prev(after)->second;
    return frame.name.empty() ? std::string("?") : demangle(frame.name);
  }

 private:
  using Table = std::map<unsigned long, std::string>;
  static std::unique_ptr<Table> load(const std::string& module) {
    auto table = std::make_unique<Table>();
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral("--defined-only"),
                                    QString::fromStdString(module)});
    nm.waitForFinished(60000);
    std::istringstream lines(nm.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 20 || line[16] != ' ') continue;
      const char type = static_cast<char>(std::tolower(line[17]));
      if (type != 't' && type != 'w') continue;
      (*table)[std::stoul(line.substr(0, 16), nullptr, 16)] = line.substr(19);
    }
    return table;
  }
  static std::string demangle(const std::string& name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
  }
  std::map<std::string, std::unique_ptr<Table>> _tables;
};

Symbols symbols;
// The driver's program, laid out as the app.
std::string driverModule;

std::string shortName(std::string name) {
  if (name.size() > 110) name = name.substr(0, 107) + "...";
  return name;
}

// Whose code a sample is in: the driver's while it takes a screenshot or runs its own code
// (the road's steps), the app's when the app's code runs inside it (a click the driver gave is
// handled by the app, as a user's would be).
std::string ownerOf(const std::vector<Frame>& sample) {
  for (const Frame& frame : sample) {
    const std::string name = symbols.name(frame);
    if (name.find("QWidget::grab") != std::string::npos ||
        name.find("QImage::save") != std::string::npos) {
      return "driver";
    }
  }
  for (const Frame& frame : sample) {
    if (frame.module.find("libapp.so") != std::string::npos) return "app";
    if (frame.module == driverModule && symbols.name(frame).find("Road::") != std::string::npos) {
      return "driver";
    }
  }
  return "app";
}

// A gap is the driver's when most of its samples are.
void classify(Gap& gap) {
  int driver = 0;
  for (const auto& sample : gap.samples) driver += ownerOf(sample) == "driver" ? 1 : 0;
  gap.owner = 2 * driver > static_cast<int>(gap.samples.size()) ? "driver" : "app";
}

// One road, its gaps in the order they came.
struct RoadRun {
  std::vector<Gap> gaps;
  std::string failure;
};

std::optional<RoadRun> lastRoad;
double lastRoadSeconds = 20;

// Runs one part of the road with the probe; the steps' names with the times their lines came.
bool runPart(LocalRoad& road, const char* part, const QString& gaps,
             std::vector<std::pair<long long, std::string>>& steps, std::string& failure) {
  QProcess app;
  QProcessEnvironment env = road.environment();
  env.insert("LD_PRELOAD", QStringLiteral(HEARTBEAT_PROBE));
  env.insert("QOX_HEARTBEAT_FILE", gaps);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(road.app(), road.roadArguments(part, kEmail));
  if (!app.waitForStarted(10000)) {
    failure = "the driver did not start";
    return false;
  }
  const long long limit = monotonicNanoseconds() + 300LL * 1000000000LL;
  bool ok = true;
  while (monotonicNanoseconds() < limit) {
    const bool running = app.state() == QProcess::Running;
    if (running) app.waitForReadyRead(50);
    while (app.canReadLine()) {
      const std::string line = app.readLine().trimmed().toStdString();
      const std::size_t at = line.find("\"step\":\"");
      if (at == std::string::npos) continue;
      const std::size_t end = line.find('"', at + 8);
      steps.emplace_back(monotonicNanoseconds(), line.substr(at + 8, end - at - 8));
      if (line.find("\"ok\":true") == std::string::npos) {
        ok = false;
        failure = std::string(part) + ": " + line;
      }
    }
    if (!running) break;
  }
  if (app.state() != QProcess::NotRunning) {
    app.kill();
    app.waitForFinished(5000);
  }
  return ok;
}

RoadRun runRoad() {
  RoadRun run;
  QTemporaryDir folder;
  LocalRoad road({QOX_STACK_PROGRAM, QOX_BENCH_STACK_DIR, QOX_HELPER_PROGRAM, QOX_STANDIN_SING_BOX,
                  QOX_ROAD_APP, QOX_STANDIN_INSTALLER});
  if (!road.start(kEmail)) {
    run.failure = road.failure();
    return run;
  }
  std::vector<std::pair<long long, std::string>> steps;
  const QString roadGaps = folder.path() + QStringLiteral("/road.gaps");
  const QString updateGaps = folder.path() + QStringLiteral("/update.gaps");
  if (!runPart(road, "road", roadGaps, steps, run.failure)) return run;
  if (!road.offerRelease(QOX_NEXT_BUILD)) {
    run.failure = "the stack offers no release";
    return run;
  }
  if (!runPart(road, "update", updateGaps, steps, run.failure)) return run;
  driverModule = road.app().toStdString();
  road.stop();
  for (const QString& file : {roadGaps, updateGaps}) {
    for (Gap& gap : readGaps(file.toStdString())) {
      classify(gap);
      for (const auto& [at, name] : steps) {
        if (at >= gap.start) {
          gap.step = name;
          break;
        }
      }
      run.gaps.push_back(std::move(gap));
    }
  }
  return run;
}

const Gap* longestCounted(const std::vector<Gap>& gaps) {
  const Gap* longest = nullptr;
  for (const Gap& gap : gaps) {
    if (gap.first || gap.owner == "driver") continue;
    if (!longest || gap.stallMs() > longest->stallMs()) longest = &gap;
  }
  return longest;
}

void setCounters(benchmark::State& state, const std::vector<Gap>& gaps) {
  const Gap* longest = longestCounted(gaps);
  state.counters["stall_ms"] = longest ? longest->stallMs() : 0;
  state.counters["wall_ms"] = longest ? static_cast<double>(longest->wall) / 1e6 : 0;
}

void BM_RoadStalls(benchmark::State& state) {
  for (auto _ : state) {
    const long long started = monotonicNanoseconds();
    RoadRun run = runRoad();
    if (!run.failure.empty()) {
      state.SkipWithError(run.failure.c_str());
      break;
    }
    lastRoadSeconds = static_cast<double>(monotonicNanoseconds() - started) / 1e9;
    state.SetIterationTime(lastRoadSeconds);
    setCounters(state, run.gaps);
    lastRoad = std::move(run);
  }
}

void BM_BareWindowStalls(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString gaps = folder.path() + QStringLiteral("/bare.gaps");
    QProcess bare;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", QStringLiteral(HEARTBEAT_PROBE));
    env.insert("QOX_HEARTBEAT_FILE", gaps);
    // An idle window has no gap of 16 ms: its longest ones show what the machine adds.
    env.insert("QOX_HEARTBEAT_GAP_MS", "6");
    bare.setProcessEnvironment(env);
    const long long started = monotonicNanoseconds();
    bare.start(QStringLiteral(BARE_WINDOW_PROGRAM), {});
    bare.waitForStarted(10000);
    std::this_thread::sleep_for(std::chrono::duration<double>(lastRoadSeconds));
    bare.kill();
    bare.waitForFinished(5000);
    state.SetIterationTime(static_cast<double>(monotonicNanoseconds() - started) / 1e9);
    setCounters(state, readGaps(gaps.toStdString()));
  }
}

BENCHMARK(BM_RoadStalls)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BareWindowStalls)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Where the UI thread was: the three innermost frames of the app's code in each sample (of the
// driver's when none is the app's), with the innermost frame of all, counted over the samples.
std::string place(const Gap& gap) {
  std::map<std::string, int> seen;
  for (const auto& sample : gap.samples) {
    std::string where;
    for (const bool app : {true, false}) {
      int kept = 0;
      for (const Frame& frame : sample) {
        const bool inApp = frame.module.find("libapp.so") != std::string::npos;
        if (app ? !inApp : frame.module != driverModule) continue;
        where += (where.empty() ? "" : " < ") + shortName(symbols.name(frame));
        if (++kept == 3) break;
      }
      if (!where.empty()) break;
    }
    if (!sample.empty()) {
      const Frame& innermost = sample.front();
      const std::string module = innermost.module.substr(innermost.module.rfind('/') + 1);
      where += "  [in " + module + ": " + shortName(symbols.name(innermost)) + "]";
    }
    ++seen[where];
  }
  std::string out;
  for (const auto& [where, count] : seen) {
    out += "      " + std::to_string(count) + "x " + where + "\n";
  }
  return out;
}

void report(const qox::bench::RatioReporter& reporter) {
  const auto road = reporter.times("BM_RoadStalls").counters;
  if (road.count("stall_ms")) {
    const double stall = road.at("stall_ms");
    std::printf("goal longest stall of the UI thread on the road <= %.0f ms: %.1f ms, %s\n",
                kGoalMs, stall, stall <= kGoalMs ? "met" : "missed");
  }
  if (!lastRoad) return;
  // The longest counted gaps, then the longest of those left out.
  std::vector<const Gap*> counted;
  std::vector<const Gap*> left;
  for (const Gap& gap : lastRoad->gaps) {
    (gap.first || gap.owner == "driver" ? left : counted).push_back(&gap);
  }
  const auto longestFirst = [](const Gap* a, const Gap* b) { return a->stallMs() > b->stallMs(); };
  std::sort(counted.begin(), counted.end(), longestFirst);
  std::sort(left.begin(), left.end(), longestFirst);
  const auto list = [](const std::vector<const Gap*>& gaps, std::size_t most) {
    for (std::size_t i = 0; i < gaps.size() && i < most; ++i) {
      const Gap& gap = *gaps[i];
      std::printf(
          "  %.1f ms (%.1f on the clock, %.1f on a CPU, %.1f waiting for one), step \"%s\", %s\n",
          gap.stallMs(), static_cast<double>(gap.wall) / 1e6, static_cast<double>(gap.cpu) / 1e6,
          static_cast<double>(gap.runq) / 1e6, gap.step.c_str(),
          gap.first ? "the start to the first frame" : gap.owner.c_str());
      std::printf("%s", place(gap).c_str());
    }
  };
  std::printf("the last road's gaps over 16 ms in the app's code: %zu; the longest:\n",
              counted.size());
  list(counted, 12);
  std::printf("left out (the start to the first frame, the driver's own work): %zu; the longest:\n",
              left.size());
  list(left, 3);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::printf("ui_stalls: load average %s", readText("/proc/loadavg").c_str());
  std::fflush(stdout);
  qox::bench::runWithRatios(argc, argv,
                            {{"longest stall of the UI thread, road / bare window", "BM_RoadStalls",
                              "BM_BareWindowStalls", 0, "stall_ms", false}},
                            3, report);
  std::printf("load average after: %s", readText("/proc/loadavg").c_str());
  return 0;
}
