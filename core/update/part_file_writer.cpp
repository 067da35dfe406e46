/*
 * Passes chunks from the owner's thread to a worker through a queue guarded by one mutex. write()
 * queues and wakes run(), which takes one chunk at a time and hashes and writes it with the mutex
 * released, so the owner's calls wait only briefly. Results are stored under the mutex before
 * announce() posts to the owner's event loop. finish() lets the queue drain, while stop() empties
 * it.
 */
#include "core/update/part_file_writer.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <string_view>
#include <utility>

#include "common/bytes.h"

namespace qox::core {
namespace {

// Bytes written between two announcements while more are queued.
constexpr std::int64_t kAnnounceStep = 1 << 20;

}  // namespace

PartFileWriter::PartFileWriter(std::filesystem::path file, std::function<void()> onChange)
    : _file(std::move(file)), _context(std::make_unique<QObject>()), _onChange(std::move(onChange)) {
  // Started in the body, once the members that run() uses are built.
  _thread = std::thread([this] { run(); });
}

PartFileWriter::~PartFileWriter() {
  // Without this the join could wait forever, since run() sleeps until it has a chunk, a finish or
  // a stop.
  stop();
  _thread.join();
  // Announcements still queued go with their receiver.
  _context.reset();
}

void PartFileWriter::write(QByteArray chunk) {
  if (chunk.isEmpty()) return;
  {
    const std::lock_guard lock(_mutex);
    if (_finishing || _stopping) return;
    _pending += chunk.size();
    _queue.push_back(std::move(chunk));
  }
  _wake.notify_one();
}

void PartFileWriter::finish() {
  {
    const std::lock_guard lock(_mutex);
    _finishing = true;
  }
  _wake.notify_one();
}

void PartFileWriter::stop() {
  {
    const std::lock_guard lock(_mutex);
    _stopping = true;
    _queue.clear();
    _pending = 0;
  }
  _wake.notify_one();
}

std::int64_t PartFileWriter::pending() const {
  const std::lock_guard lock(_mutex);
  return _pending;
}

std::int64_t PartFileWriter::written() const {
  const std::lock_guard lock(_mutex);
  return _written;
}

std::string PartFileWriter::failure() const {
  const std::lock_guard lock(_mutex);
  return _failure;
}

bool PartFileWriter::ended() const {
  const std::lock_guard lock(_mutex);
  return _ended;
}

std::string PartFileWriter::digestHex() const {
  const std::lock_guard lock(_mutex);
  return _digest;
}

void PartFileWriter::announce() {
  // One announcement on its way at a time; the handler reads the state as it is then.
  {
    const std::lock_guard lock(_mutex);
    if (_announcing) return;
    _announcing = true;
  }
  QMetaObject::invokeMethod(
      _context.get(),
      [this] {
        {
          // Cleared before the handler runs, so a change made during the handler posts a new
          // announcement instead of being lost.
          const std::lock_guard lock(_mutex);
          _announcing = false;
        }
        if (_onChange) _onChange();
      },
      Qt::QueuedConnection);
}

void PartFileWriter::run() {
  QFile file(_file);
  common::Sha256 digest;
  bool failed = false;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    const std::lock_guard lock(_mutex);
    _failure = "open partial file: " + file.errorString().toStdString();
    failed = true;
  }
  if (failed) announce();
  bool finished = false;
  while (!failed) {
    QByteArray chunk;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || _finishing || !_queue.empty(); });
      if (_stopping) break;
      // A stop has left the loop above, so an empty queue here means finish() was called; with
      // three chunks still queued, all three are written first.
      if (_queue.empty()) {
        finished = true;
        break;
      }
      chunk = std::move(_queue.front());
      _queue.pop_front();
    }
    digest.update(common::asBytes(
        std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size()))));
    const bool complete = file.write(chunk) == chunk.size();
    bool news = false;
    {
      const std::lock_guard lock(_mutex);
      // stop() has already set the count to 0, so subtracting the chunk in hand would make it
      // negative.
      if (!_stopping) _pending -= chunk.size();
      if (complete) {
        _written += chunk.size();
      } else {
        _failure = "write partial file: " + file.errorString().toStdString();
        failed = true;
      }
      // With 16 KiB chunks and a queue that never runs empty, this announces after every 64th
      // chunk.
      news = failed || _written - _announced >= kAnnounceStep || _queue.empty();
      if (news) _announced = _written;
    }
    if (news) announce();
  }
  // Closed before _ended is set, so an owner that sees ended() can rename the file.
  file.close();
  std::string hex;
  // After a stop or a failure broke the loop, the digest stays empty and matches no expected hash.
  if (finished) hex = common::toHex(digest.finish());
  {
    const std::lock_guard lock(_mutex);
    _digest = std::move(hex);
    _ended = true;
  }
  announce();
}

}  // namespace qox::core
