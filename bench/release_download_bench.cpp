// A release download of 64 MiB from a loopback HTTPS server (the test server with a generated
// root, in a process of its own), written through the partial file and hashed as it streams,
// beside its floor: curl fetching the same file from the same server into a file of the same
// folder. The two take turns (which goes first alternating), and the ratio is the floor's median
// time over the download's, so that 1.00x is curl's throughput; the goal is at least 0.75x. Qt's
// client alone, reading the body and throwing it away, takes its turn too, for comparison.
//
// The server runs pinned to one CPU, this program and curl to three others (their threads
// inherit that; QOX_BENCH_UNPINNED=1 leaves every process where the system puts it). Run:
// release_download_bench [rounds] (default 9).
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslCertificate>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/sha256.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "core/update/release_download.h"
#include "core/update/release_http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qox;
using Clock = std::chrono::steady_clock;

constexpr int kSize = 64 << 20;
constexpr int kServerCpu = 1;
constexpr int kClientCpus[] = {2, 3, 4};

QByteArray body() {
  QByteArray bytes(kSize, '\0');
  for (int i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return bytes;
}

void pin(std::initializer_list<int> cpus) {
  if (qEnvironmentVariableIsSet("QOX_BENCH_UNPINNED")) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

struct Server {
  pid_t pid = 0;
  int input = -1;  // its stdin
  int port = 0;
};

// The server's side: serves the body at /dl/QOX-setup.exe, writes its root to DIR/root.pem and
// its port to stdout, and ends when stdin ends.
int serve(int argc, char** argv, const fs::path& folder) {
  QCoreApplication application(argc, argv);
  const qox::testing::TestPki root = qox::testing::TestPki::root("QOX Bench Root");
  qox::testing::TestHttpsServer server{root.issueServer()};
  server.setAnswer("/dl/QOX-setup.exe", qox::testing::TestHttpAnswer::ok(body()));
  QFile pem(QString::fromStdString((folder / "root.pem").string()));
  if (!pem.open(QIODevice::WriteOnly) || pem.write(root.certificatePem()) < 0) return 1;
  pem.close();
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  // stdin's end (the bench is done or gone) ends the server.
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();
  return application.exec();
}

// This program again, as the server.
Server startServer(const fs::path& folder) {
  Server server;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return server;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string dir = folder.string();
  const char* args[] = {self.c_str(), "--serve", dir.c_str(), nullptr};
  pin({kServerCpu});
  const int error = posix_spawn(&server.pid, self.c_str(), &actions, nullptr,
                                const_cast<char* const*>(args), environ);
  pin({kClientCpus[0], kClientCpus[1], kClientCpus[2]});
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  server.input = in[1];
  std::string line;
  for (char c; error == 0 && ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
  ::close(out[0]);
  server.port = line.empty() ? 0 : std::atoi(line.c_str());
  return server;
}

// curl's own time for the transfer (from its start to the last byte written), in seconds; -1
// when it failed.
double curlOnce(const fs::path& root, const std::string& url, const fs::path& file) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string ca = root.string();
  const std::string target = file.string();
  const char* args[] = {"curl", "-sS", "--fail", "--cacert", ca.c_str(), "-o", target.c_str(),
                        "-w", "%{time_total}", url.c_str(), nullptr};
  pid_t pid = 0;
  const int error =
      posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; error == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (error != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  std::error_code ignored;
  if (fs::file_size(file, ignored) != static_cast<std::uintmax_t>(kSize)) return -1;
  return std::atof(text.c_str());
}

struct Client {
  core::QtTimerScheduler scheduler;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  core::PlatformRelease release;
  fs::path folder;
};

// The release download as the app runs it, in seconds; -1 when it failed.
double downloadOnce(Client& client) {
  std::error_code ignored;
  fs::remove_all(client.folder, ignored);
  fs::create_directories(client.folder);
  core::ReleaseHttpClient http(client.scheduler, client.tls);
  const auto begun = Clock::now();
  try {
    const fs::path file = QCoro::waitFor(
        core::downloadRelease(client.scheduler, client.release, client.folder, &http, {}));
    (void)file;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download: %s\n", e.what());
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

// Qt's client alone: the same GET, the body read and thrown away, in seconds.
double discardOnce(Client& client) {
  core::ReleaseHttpClient http(client.scheduler, client.tls);
  const auto begun = Clock::now();
  QNetworkReply* reply = http.get(client.release.urls.front());
  reply->setReadBufferSize(1 << 20);
  qint64 received = 0;
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [reply, &received] { received += reply->readAll().size(); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  received += reply->readAll().size();
  const double took = std::chrono::duration<double>(Clock::now() - begun).count();
  core::discardReply(reply);
  return received == kSize ? took : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argc, argv, argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  qox::testing::TempDir temp;
  const Server server = startServer(temp.path());
  if (server.port == 0) {
    std::printf("ratio release download / curl: not measured (the server did not start)\n");
    return 1;
  }
  QCoreApplication application(argc, argv);
  Client client;
  const QByteArray bytes = body();
  const QUrl url(QStringLiteral("https://127.0.0.1:%1/dl/QOX-setup.exe").arg(server.port));
  client.release = core::PlatformRelease{
      "1.3.26", 2080, kSize,
      common::sha256Hex(std::string_view(bytes.constData(), static_cast<std::size_t>(kSize))),
      {url}};
  client.tls.setCaCertificates(QSslCertificate::fromPath(
      QString::fromStdString((temp.path() / "root.pem").string())));
  client.folder = temp.path() / "qox-update";
  const fs::path curlFile = temp.path() / "curl" / "QOX-setup.exe";
  fs::create_directories(curlFile.parent_path());
  const std::string urlText = url.toString().toStdString();

  std::vector<double> ours;
  std::vector<double> curl;
  std::vector<double> qt;
  bool failed = false;
  // One of each first, unmeasured: the server's first answer and the caches.
  failed = downloadOnce(client) < 0 || curlOnce(temp.path() / "root.pem", urlText, curlFile) < 0;
  for (int i = 0; i < rounds && !failed; ++i) {
    double d = 0;
    double c = 0;
    if (i % 2 == 0) {
      d = downloadOnce(client);
      c = curlOnce(temp.path() / "root.pem", urlText, curlFile);
    } else {
      c = curlOnce(temp.path() / "root.pem", urlText, curlFile);
      d = downloadOnce(client);
    }
    const double q = discardOnce(client);
    failed = d < 0 || c < 0 || q < 0;
    ours.push_back(d);
    curl.push_back(c);
    qt.push_back(q);
  }
  ::close(server.input);
  ::kill(server.pid, SIGTERM);
  ::waitpid(server.pid, nullptr, 0);
  if (failed) {
    std::printf("ratio release download / curl: not measured (a transfer failed)\n");
    return 1;
  }
  const double mb = kSize / 1e6;
  const double d = median(ours);
  const double c = median(curl);
  const double q = median(qt);
  std::printf("release download (hash and write): median %.1f ms, %.0f MB/s\n", d * 1e3, mb / d);
  std::printf("curl into a file:                  median %.1f ms, %.0f MB/s\n", c * 1e3, mb / c);
  std::printf("Qt's client, discarding:           median %.1f ms, %.0f MB/s\n", q * 1e3, mb / q);
  std::printf(
      "ratio release download / curl: %.2fx (throughput, medians of %d interleaved rounds of 64 "
      "MiB), goal >= 0.75x: %s\n",
      c / d, rounds, c / d >= 0.75 ? "met" : "missed");
  std::printf("ratio Qt's client discarding / curl: %.2fx (throughput)\n", c / q);
  return 0;
}
