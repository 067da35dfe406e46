// QOX's start on the offscreen platform beside a bare Qt window (bare_window_program) and the
// same window with the app's theme, bundled fonts and a page of its views
// (themed_window_program), each started the same way, in one run:
//   - time to the first shown frame: from starting the process until its window is shown and
//     its event loop answers a bring-forward message on its hand-over socket (the bare window
//     answers on a socket of its own the same way);
//   - resident memory once idle: VmRSS one second after that answer (counter rss_mb).
// Each iteration uses a fresh runtime folder and home, so every QOX start is a first instance
// with empty stores. The themed window's goal: at most 1.2 times the bare window's time and 1.5
// times its memory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// Polls the socket until the program answers one byte; false when it ended or took 60 s.
bool waitForAnswer(QProcess& process, const QString& socketPath) {
  QElapsedTimer limit;
  limit.start();
  while (limit.elapsed() < 60000 && process.state() == QProcess::Running) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(100)) {
      socket.putChar(2);  // bring forward
      socket.waitForBytesWritten(5000);
      if (socket.waitForReadyRead(5000) && socket.bytesAvailable() > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

double residentMegabytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
  }
  return -1;
}

enum class Program { qox, bare, themed };

void startAndMeasure(benchmark::State& state, Program program) {
  const bool qox = program == Program::qox;
  double rssTotal = 0;
  for (auto _ : state) {
    QTemporaryDir folder;
    const QString run = folder.path() + QStringLiteral("/run");
    QDir().mkpath(run);
    ::chmod(run.toLocal8Bit().constData(), 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", run);
    environment.insert("HOME", folder.path());
    environment.insert("XDG_CONFIG_HOME", folder.path() + "/.config");
    environment.insert("XDG_DATA_HOME", folder.path() + "/.local/share");
    environment.insert("XDG_CACHE_HOME", folder.path() + "/.cache");
    const QString socketPath =
        qox ? run + QStringLiteral("/app.qox.desktop.S-1-22-1-%1.handover").arg(::getuid())
            : run + QStringLiteral("/bare.socket");

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    if (qox) {
      process.start(QStringLiteral(QOX_PROGRAM), {});
    } else {
      process.start(program == Program::bare ? QStringLiteral(BARE_WINDOW_PROGRAM)
                                             : QStringLiteral(THEMED_WINDOW_PROGRAM),
                    {socketPath});
    }
    if (!process.waitForStarted(10000) || !waitForAnswer(process, socketPath)) {
      state.SkipWithError("the program did not start");
      break;
    }
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    rssTotal += residentMegabytes(process.processId());
    process.kill();
    process.waitForFinished(5000);
  }
  if (state.iterations() > 0) {
    state.counters["rss_mb"] = rssTotal / static_cast<double>(state.iterations());
  }
}

void BM_QoxStart(benchmark::State& state) { startAndMeasure(state, Program::qox); }
void BM_BareWindowStart(benchmark::State& state) { startAndMeasure(state, Program::bare); }
void BM_ThemedWindowStart(benchmark::State& state) { startAndMeasure(state, Program::themed); }

BENCHMARK(BM_BareWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ThemedWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QoxStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
