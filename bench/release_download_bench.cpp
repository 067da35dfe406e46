// A release download of 64 MiB from a loopback HTTPS server (the test server with a generated
// root), written through the partial file and hashed as it streams, beside its floor measured in
// the same run: the same GET from the same kind of client with the body read and thrown away.
// The goal is at least 0.75x the floor's throughput.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <filesystem>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "common/sha256.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "core/update/release_download.h"
#include "core/update/release_http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using namespace qox;

constexpr int kSize = 64 << 20;

struct Setup {
  Setup() {
    QByteArray body(kSize, '\0');
    for (int i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    server.setAnswer("/dl/QOX-setup.exe", qox::testing::TestHttpAnswer::ok(body));
    release = core::PlatformRelease{
        "1.3.26",
        2080,
        kSize,
        common::sha256Hex(std::string_view(body.constData(), static_cast<std::size_t>(kSize))),
        {server.url("/dl/QOX-setup.exe")}};
    tls.setCaCertificates({root.certificate()});
    fs::create_directories(folder);
  }

  core::QtTimerScheduler scheduler;
  qox::testing::TestPki root = qox::testing::TestPki::root("QOX Bench Root");
  qox::testing::TestHttpsServer server{root.issueServer()};
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  core::PlatformRelease release;
  qox::testing::TempDir temp;
  fs::path folder = temp.path() / "qox-update";
};

Setup* setup = nullptr;

void BM_DownloadAndHash(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(setup->folder / "QOX-setup.exe");
    core::ReleaseHttpClient client(setup->scheduler, setup->tls);
    state.ResumeTiming();
    const fs::path file = QCoro::waitFor(
        core::downloadRelease(setup->scheduler, setup->release, setup->folder, &client, {}));
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_GetDiscarding(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    core::ReleaseHttpClient client(setup->scheduler, setup->tls);
    state.ResumeTiming();
    QNetworkReply* reply = client.get(setup->release.urls.front());
    reply->setReadBufferSize(1 << 20);
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, &received] { received += reply->readAll().size(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    received += reply->readAll().size();
    if (received != kSize) state.SkipWithError("short body");
    core::discardReply(reply);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_GetDiscarding)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  setup = new Setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete setup;
  return 0;
}
