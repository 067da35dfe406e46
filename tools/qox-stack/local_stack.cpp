#include "tools/qox-stack/local_stack.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/manifest/manifest_urls.h"

namespace qox::tools {
namespace {

namespace fs = std::filesystem;
using testing::TestHttpAnswer;
using testing::TestHttpRequest;

constexpr QByteArrayView kCatalogPrefix = "/app/";

TestHttpAnswer catalogNotFound() {
  TestHttpAnswer answer = TestHttpAnswer::ok(R"({"error":"not_found"})", "application/json");
  answer.status = 404;
  return answer;
}

QUrl stackUrl(quint16 port, const QString& path) {
  return QUrl(QStringLiteral("https://localhost:%1%2").arg(port).arg(path));
}

void writeReportFile(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

LocalStack::LocalStack(const StackState& state)
    : _state(state),
      _catalog(state),
      _accounts(state.identity(), state.ports().site),
      _diagnostics(state.identity(), {}, state.ports().catalog),
      _releaseHost(state.identity(), nullptr, state.ports().release) {
  _diagnostics.otherRequests = [this](const TestHttpRequest& request) {
    return _catalogAnswer(request);
  };
  _diagnostics.onStored = [this](const testing::DiagStoredReport& report) { _keepReport(report); };
  _accounts.onCode(
      [this](const std::string& kind, const std::string& email, const std::string& code) {
        if (onCode) onCode(kind, email, code);
      });
  _releaseHost.setAnswer("/download",
                         TestHttpAnswer::ok("QOX releases of the local service stack.\n"));
  _releaseHost.setAnswer(
      "/speed", TestHttpAnswer::ok(QByteArray(256 * 1024, '\0'), "application/octet-stream"));
}

LocalStack::~LocalStack() = default;

QUrl LocalStack::siteUrl() const { return stackUrl(_state.ports().site, "/"); }
QUrl LocalStack::catalogBase() const { return stackUrl(_state.ports().catalog, "/app/"); }
QUrl LocalStack::releaseHostUrl() const { return stackUrl(_state.ports().release, "/"); }

void LocalStack::offerRelease(std::int64_t build, const std::string& version,
                              const fs::path& installer) {
  std::ifstream in(installer, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the installer " + installer.string());
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.empty()) throw std::runtime_error("the installer " + installer.string() + " is empty");
  const QString path = QStringLiteral("/releases/qox-setup-%1.exe").arg(build);
  StackRelease release{build, version, QByteArray::fromStdString(bytes),
                       stackUrl(_state.ports().release, path)};
  _releaseHost.setAnswer(path.toLatin1(),
                         TestHttpAnswer::ok(release.installer, "application/octet-stream"));
  TestHttpAnswer document = TestHttpAnswer::ok(
      QByteArray::fromStdString(_catalog.releaseDocument(release).dump()), "application/json");
  _releaseHost.setAnswer("/release.json", document);
  _release = std::move(release);
}

void LocalStack::withdrawRelease() {
  _release.reset();
  _releaseHost.setAnswer("/release.json", catalogNotFound());
}

TestHttpAnswer LocalStack::_catalogAnswer(const TestHttpRequest& request) const {
  if (request.method != "GET" || !request.path.startsWith(kCatalogPrefix)) return catalogNotFound();
  const QString key = QString::fromLatin1(request.path.sliced(kCatalogPrefix.size()));
  if (!core::isAccessKey(key)) return catalogNotFound();
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  return TestHttpAnswer::ok(QByteArray::fromStdString(_catalog.envelope(now, _release)),
                            "application/jose");
}

void LocalStack::_keepReport(const testing::DiagStoredReport& report) {
  const fs::path folder = _state.folder() / "reports";
  std::error_code ignored;
  fs::create_directory(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = folder / (report.id.toStdString() + ".json");
  writeReportFile(file, report.report.dump(2) + "\n");
  if (onReport) onReport(report.id, file);
}

}  // namespace qox::tools
