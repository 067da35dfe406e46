#include "core/update/release_download.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "common/bytes.h"
#include "common/sha256.h"
#include "core/network/transport_error.h"
#include "core/probe/reply_waits.h"
#include "core/runtime/one_shot.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/timeout_error.h"
#include "core/update/release_download_exception.h"
#include "core/update/part_file_writer.h"
#include "core/update/release_http_client.h"
#include "core/update/update_folder.h"

namespace qox::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFallbackName = "QOX-update";
constexpr qint64 kReadBuffer = 4 << 20;
constexpr std::size_t kHashChunk = 1 << 20;
// How much of an error answer's body is read before the transfer is cut.
constexpr std::int64_t kErrorBodyLimit = 64 * 1024;

bool nameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool hashMatches(const fs::path& file, const PlatformRelease& release) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (error || !fs::is_regular_file(status)) return false;
  const auto length = fs::file_size(file, error);
  if (error || static_cast<std::int64_t>(length) != release.size) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  common::Sha256 digest;
  std::vector<char> chunk(kHashChunk);
  std::int64_t total = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = in.gcount();
    if (got <= 0) break;
    total += got;
    digest.update(common::asBytes(std::string_view(chunk.data(), static_cast<std::size_t>(got))));
  }
  if (in.bad() || total != release.size) return false;
  return common::toHex(digest.finish()) == release.sha256;
}

// One address's transfer: its reply's signals hand the body to the partial file's writer, which
// hashes and writes it on a thread of its own, and its idle watch fails it when no byte came
// (or was written) for the client's idle limit. At most kMaxPending bytes wait for the writer:
// beyond that the reply is not read until the writer catches up, so the server is held back
// instead of the memory growing. The coroutine that made it holds it; the signals, the timer and
// the writer's announcements hold it weakly.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(ReleaseHttpClient& client, QNetworkReply* reply, fs::path partFile,
           PlatformRelease release, DownloadProgress onProgress)
      : _scheduler(client.scheduler()),
        _idleLimit(client.idleLimit()),
        _reply(reply),
        _partFile(std::move(partFile)),
        _release(std::move(release)),
        _onProgress(std::move(onProgress)),
        _ended(_scheduler),
        _writerEnded(_scheduler) {}

  void start() {
    const std::weak_ptr<Transfer> weak = weak_from_this();
    _reply->setReadBufferSize(kReadBuffer);
    QObject::connect(_reply, &QNetworkReply::readyRead, _reply, [weak] {
      if (const auto t = weak.lock()) t->take();
    });
    QObject::connect(_reply, &QNetworkReply::metaDataChanged, _reply, [weak] {
      if (const auto t = weak.lock()) t->_lastActivity = t->_scheduler.monotonicNow();
    });
    QObject::connect(_reply, &QNetworkReply::finished, _reply, [weak] {
      if (const auto t = weak.lock()) t->finished();
    });
    QObject::connect(_reply, &QObject::destroyed, _reply, [weak] {
      if (const auto t = weak.lock()) t->end(aborted());
    });
    _lastActivity = _scheduler.monotonicNow();
    watchIdle(_idleLimit);
  }

  // Resumes once the transfer has ended and the writer has closed the partial file; rethrows the
  // transfer's failure, or checks size and digest.
  QCoro::Task<> result() {
    co_await _ended.wait();
    discardReply(_reply);
    if (_writer && !_writerEnded.isSet()) co_await _writerEnded.wait();
    if (_failure) std::rethrow_exception(_failure);
    if (!_writer || _received != _release.size || _writer->written() != _release.size ||
        _writer->digestHex() != _release.sha256) {
      throw ReleaseDownloadException(ReleaseDownloadException::kMismatch, true);
    }
  }

 private:
  static constexpr std::int64_t kMaxPending = 8 << 20;
  static constexpr std::int64_t kMinChunk = 256 << 10;

  static std::exception_ptr aborted() {
    return std::make_exception_ptr(
        ReleaseDownloadException(ReleaseDownloadException::kAborted, false));
  }

  // One timer at a time, moved on to the latest byte's deadline when it fires early.
  void watchIdle(Duration delay) {
    const std::weak_ptr<Transfer> weak = weak_from_this();
    _idle = _scheduler.singleShot(delay, [weak] {
      const auto t = weak.lock();
      if (!t || t->_ended.isSet()) return;
      const Duration quiet = t->_scheduler.monotonicNow() - t->_lastActivity;
      if (quiet < t->_idleLimit) {
        t->watchIdle(t->_idleLimit - quiet);
        return;
      }
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t->_idleLimit);
      t->end(std::make_exception_ptr(
          TimeoutError("no data for " + std::to_string(seconds.count()) + " s", t->_idleLimit)));
    });
  }

  // Ends the transfer: with a failure the writer drops what it has not written; without one it
  // has been told to finish already.
  void end(std::exception_ptr failure) {
    if (_ended.isSet()) return;
    _failure = std::move(failure);
    _idle.cancel();
    if (_writer && _failure) _writer->stop();
    _ended.setValue({});
    if (_reply && !_reply->isFinished()) _reply->abort();
  }

  // The status is judged once, when the final answer's first bytes or its end arrive: a 200
  // starts the partial file's writer, another status fails the transfer at the answer's end.
  void judge() {
    if (_judged) return;
    _judged = true;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;  // no answer at all: the end says why
    if (status.toInt() != 200) {
      // The answer's body is read and dropped; the end of the answer ends the transfer.
      _statusFailure = std::make_exception_ptr(
          ReleaseDownloadException("HTTP " + std::to_string(status.toInt()), false));
      return;
    }
    const std::weak_ptr<Transfer> weak = weak_from_this();
    _writer = std::make_unique<PartFileWriter>(_partFile, [weak] {
      if (const auto t = weak.lock()) t->written();
    });
  }

  // What the writer did since its last announcement.
  void written() {
    if (_writer->ended()) _writerEnded.setValue({});
    if (_ended.isSet()) return;
    if (const std::string failure = _writer->failure(); !failure.empty()) {
      end(std::make_exception_ptr(std::runtime_error(failure)));
      return;
    }
    const std::int64_t written = _writer->written();
    if (written > _reported) {
      _reported = written;
      _lastActivity = _scheduler.monotonicNow();
      if (_onProgress) _onProgress(written, _release.size);
    }
    if (_writer->ended()) {
      end(nullptr);
      return;
    }
    // Held back while the writer was behind: read on.
    take();
    if (_replyDone) complete();
  }

  // Hands what the reply holds to the writer, unless the writer is too far behind; the body is
  // taken in chunks of at least kMinChunk until the reply's end.
  void take() {
    if (_ended.isSet() || !_reply) return;
    judge();
    if (_writer && _writer->pending() > kMaxPending) return;
    if (_writer && !_replyDone && _reply->bytesAvailable() < kMinChunk) {
      _lastActivity = _scheduler.monotonicNow();
      return;
    }
    const QByteArray chunk = _reply->readAll();
    if (chunk.isEmpty()) return;
    _lastActivity = _scheduler.monotonicNow();
    if (_statusFailure) {
      _discarded += chunk.size();
      if (_discarded > kErrorBodyLimit) end(_statusFailure);
      return;
    }
    if (!_writer) return;
    _received += chunk.size();
    if (_received > _release.size) {
      end(std::make_exception_ptr(
          ReleaseDownloadException(ReleaseDownloadException::kTooLarge, true)));
      return;
    }
    _writer->write(chunk);
  }

  void finished() {
    _replyDone = true;
    take();
    complete();
  }

  // Once the reply has ended and every byte of it went to the writer: the outcome, or (for a
  // 200) the writer told to finish, whose end then ends the transfer.
  void complete() {
    if (_ended.isSet() || _finishing || !_reply || _reply->bytesAvailable() > 0) return;
    judge();
    if (_statusFailure) {
      end(_statusFailure);
      return;
    }
    if (_reply->error() != QNetworkReply::NoError) {
      end(std::make_exception_ptr(TransportError(_reply->error(), _reply->url().host())));
      return;
    }
    if (!_writer) {
      end(nullptr);
      return;
    }
    _finishing = true;
    _writer->finish();
  }

  Scheduler& _scheduler;
  const Duration _idleLimit;
  QPointer<QNetworkReply> _reply;
  const fs::path _partFile;
  const PlatformRelease _release;
  const DownloadProgress _onProgress;
  std::int64_t _received = 0;
  std::int64_t _reported = 0;
  bool _judged = false;
  bool _replyDone = false;
  bool _finishing = false;
  std::exception_ptr _statusFailure;
  std::int64_t _discarded = 0;
  std::exception_ptr _failure;
  MonoTime _lastActivity{};
  OneShot<Done> _ended;
  OneShot<Done> _writerEnded;
  Timer _idle;
  std::unique_ptr<PartFileWriter> _writer;
};

}  // namespace

std::string _fileName(const PlatformRelease& release) {
  std::string decoded;
  if (!release.urls.empty()) {
    // Split the encoded path first: an encoded "/" belongs to the segment.
    const QString path = release.urls.front().path(QUrl::FullyEncoded);
    const QString segment = path.section(QLatin1Char('/'), -1);
    decoded = QByteArray::fromPercentEncoding(segment.toLatin1()).toStdString();
  }
  std::string name;
  for (char c : decoded) {
    if (nameCharacter(c)) name.push_back(c);
  }
  if (name.empty() || name.front() == '.') return kFallbackName;
  return name;
}

void _removeOthers(const fs::path& folder, const fs::path& keep) {
  update_folder::removeAllBut(folder, keep.filename().string());
}

QCoro::Task<bool> releaseFileMatches(fs::path file, PlatformRelease release) {
  QFuture<bool> checking =
      QtConcurrent::run([file = std::move(file), release = std::move(release)] {
        return hashMatches(file, release);
      });
  co_return co_await checking;
}

QCoro::Task<> _fetch(ReleaseHttpClient& client, QUrl url, fs::path partFile,
                     PlatformRelease release, DownloadProgress onProgress) {
  QNetworkReply* reply = client.get(url);
  if (!reply) throw ReleaseDownloadException(ReleaseDownloadException::kAborted, false);
  const auto transfer = std::make_shared<Transfer>(client, reply, std::move(partFile),
                                                   std::move(release), std::move(onProgress));
  transfer->start();
  auto ending = transfer->result();
  co_await ending;
}

QCoro::Task<fs::path> downloadRelease(Scheduler& scheduler, PlatformRelease release,
                                      fs::path folder, ReleaseHttpClient* client,
                                      DownloadProgress onProgress) {
  const fs::path target = folder / _fileName(release);
  auto checking = releaseFileMatches(target, release);
  if (co_await checking) co_return target;
  if (client && client->aborted()) {
    throw ReleaseDownloadException(ReleaseDownloadException::kAborted, false);
  }
  _removeOthers(folder, target);

  std::unique_ptr<ReleaseHttpClient> own;
  if (!client) {
    own = std::make_unique<ReleaseHttpClient>(scheduler);
    client = own.get();
  }
  fs::path partFile = target;
  partFile += ".part";
  std::vector<std::string> failures;
  bool anyFinal = false;
  for (const QUrl& url : release.urls) {
    if (client->aborted()) break;
    try {
      auto fetching = _fetch(*client, url, partFile, release, onProgress);
      co_await fetching;
      fs::rename(partFile, target);
      co_return target;
    } catch (const ReleaseDownloadException& e) {
      anyFinal = anyFinal || e.isFinal();
      failures.push_back(url.toString(QUrl::FullyEncoded).toStdString() + ": " + e.text());
    } catch (...) {
      failures.push_back(url.toString(QUrl::FullyEncoded).toStdString() + ": " +
                         errorText(std::current_exception()));
    }
    std::error_code ignored;
    fs::remove(partFile, ignored);
  }
  if (client->aborted()) {
    throw ReleaseDownloadException(ReleaseDownloadException::kAborted, false);
  }
  std::string message;
  for (const std::string& failure : failures) {
    if (!message.empty()) message += "; ";
    message += failure;
  }
  throw ReleaseDownloadException(message, anyFinal);
}

}  // namespace qox::core
