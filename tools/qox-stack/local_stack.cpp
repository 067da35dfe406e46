/*
 * Runs three local HTTPS services as one stack: accounts, a catalog that shares its port with
 * diagnostics, and a release host. Requests the diagnostics service hands over come to
 * _catalogAnswer, which signs a new catalog around the release currently held in _release.
 * offerRelease and withdrawRelease change that release and the release host's answers together.
 * Account changes go through _saveAccounts to a private file, which the constructor reads back
 * before it starts listening for changes.
 */
#include "tools/qox-stack/local_stack.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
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

// A write may take only part of the text, so the loop goes on from done. An interrupted call is
// retried; a result of 0 counts as failure, which keeps the loop from spinning. Empty text
// succeeds without a write.
bool writeAllTo(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Best effort: a report that cannot be opened or written raises no error. O_NOFOLLOW refuses a
// symbolic link in the file's place.
void writeReportFile(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAllTo(fd, text);
  ::close(fd);
}

// Replaces a private file (0600) with new text: written beside it, then renamed over it, so a
// stack that is killed meanwhile leaves the previous text.
bool replacePrivateFile(const fs::path& path, const std::string& text) {
  // A run killed before its rename can leave this file behind, and O_EXCL below would then refuse
  // to create it.
  const fs::path part = path.string() + ".part";
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The text must reach the disk before the rename, or a crash could leave the final name on
  // incomplete text.
  const bool written = writeAllTo(fd, text) && ::fsync(fd) == 0;
  // close comes first in the chain so that it runs even after a failed write; the rename is
  // reached only when both succeeded.
  if (::close(fd) != 0 || !written || ::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

// The saved account service: the user's own regular file, no access for others.
std::optional<std::string> readSavedAccounts(const fs::path& path) {
  // lstat looks at the name itself, so a symbolic link fails the regular-file test below.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // No file is the normal first start; other errors stop the stack.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  // 077 selects the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
  // refused.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    throw std::runtime_error(path.string() + " must be the user's own file with mode 0600");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  // onCode is looked up when a code arrives, so the owner can set it after construction, as
  // serve() does; while it is unset, codes are dropped.
  _accounts.onCode(
      [this](const std::string& kind, const std::string& email, const std::string& code) {
        if (onCode) onCode(kind, email, code);
      });
  _releaseHost.setAnswer("/download",
                         TestHttpAnswer::ok("QOX releases of the local service stack.\n"));
  // 262144 zero bytes, a quarter of the maxBytes (1048576) that the catalog states for this
  // address.
  _releaseHost.setAnswer(
      "/speed", TestHttpAnswer::ok(QByteArray(256 * 1024, '\0'), "application/octet-stream"));

  // What the account service knew when the stack last ran: its accounts and their sessions.
  if (const auto saved = readSavedAccounts(accountsFile())) {
    // With exceptions turned off, bad text gives a discarded value, which becomes an error naming
    // the file.
    const auto json = nlohmann::ordered_json::parse(*saved, nullptr, false);
    if (json.is_discarded()) {
      throw std::runtime_error(accountsFile().string() +
                               " is not JSON; remove it to start with no accounts");
    }
    try {
      _accounts.restore(json);
    } catch (const std::exception& e) {
      throw std::runtime_error(accountsFile().string() + ": " + e.what() +
                               "; remove it to start with no accounts");
    }
    // Dumped again rather than kept as read, so that _saveAccounts compares text in the same
    // layout.
    _savedAccounts = json.dump(2) + "\n";
  }
  // Set only after the restore, so that loading the accounts cannot start a write of the same
  // file.
  _accounts.onChange([this] { _saveAccounts(); });
}

// Writes only when the text differs from what the file holds. After a failed write _savedAccounts
// keeps the old text, so the next change tries again, and the stack goes on serving.
void LocalStack::_saveAccounts() {
  std::string text = _accounts.saved().dump(2) + "\n";
  if (text == _savedAccounts) return;
  if (!replacePrivateFile(accountsFile(), text)) {
    std::fprintf(stderr, "qox-stack: cannot write %s: %s\n", accountsFile().c_str(),
                 std::strerror(errno));
    return;
  }
  _savedAccounts = std::move(text);
}

LocalStack::~LocalStack() = default;

QUrl LocalStack::siteUrl() const { return stackUrl(_state.ports().site, "/"); }
QUrl LocalStack::catalogBase() const { return stackUrl(_state.ports().catalog, "/app/"); }
QUrl LocalStack::releaseHostUrl() const { return stackUrl(_state.ports().release, "/"); }

// The file is read and checked before anything changes, so a missing or empty installer leaves the
// current offer in place. Build 2050 is served at /releases/qox-setup-2050.exe, and that answer is
// set before the document that points to it.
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
  // Moved last, because the answers above still read from it.
  _release = std::move(release);
}

// Only the release document turns into a 404 here; the installer's own path is left as it was.
void LocalStack::withdrawRelease() {
  _release.reset();
  _releaseHost.setAnswer("/release.json", catalogNotFound());
}

TestHttpAnswer LocalStack::_catalogAnswer(const TestHttpRequest& request) const {
  if (request.method != "GET" || !request.path.startsWith(kCatalogPrefix)) return catalogNotFound();
  // Drops the 5 characters of the prefix: /app/KEY gives KEY. The key is checked for form only and
  // does not affect the catalog's content.
  const QString key = QString::fromLatin1(request.path.sliced(kCatalogPrefix.size()));
  if (!core::isAccessKey(key)) return catalogNotFound();
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  return TestHttpAnswer::ok(QByteArray::fromStdString(_catalog.envelope(now, _release)),
                            "application/jose");
}

void LocalStack::_keepReport(const testing::DiagStoredReport& report) {
  const fs::path folder = _state.folder() / "reports";
  std::error_code ignored;
  // An existing folder is no error. The mode is set separately, since create_directory takes none
  // and the folder may already be there.
  fs::create_directory(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = folder / (report.id.toStdString() + ".json");
  writeReportFile(file, report.report.dump(2) + "\n");
  // Called after the write, so that the handler can open the file.
  if (onReport) onReport(report.id, file);
}

}  // namespace qox::tools
