#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/sha256.h"

class QObject;

namespace qox::core {

// Writes a download's partial file on a thread of its own: the thread creates (or empties) the
// file, feeds each chunk to a SHA-256 digest and writes it, in the order the chunks were given,
// and closes the file at the end. The thread that made it only hands chunks over, so it never
// waits for the disk or the digest.
//
// Each change (a failure, the thread's end, and bytes written: every MiB, and whenever the queue
// runs empty) is announced by `onChange` on the maker's thread, through its event loop, coalesced: one call may stand for several changes, and
// none comes once the writer is gone. Every member is called on the maker's thread.
class PartFileWriter {
 public:
  PartFileWriter(std::filesystem::path file, std::function<void()> onChange);
  // Stops the thread (dropping what is not written yet) and waits for it to close the file.
  ~PartFileWriter();
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  // Queues a chunk; ignored after finish() or stop().
  void write(QByteArray chunk);
  // No more chunks: the thread writes what is queued, finishes the digest and closes the file.
  void finish();
  // Drops what is queued; the thread closes the file after the write it may be in.
  void stop();

  // Bytes queued and not written yet.
  std::int64_t pending() const;
  // Bytes written so far.
  std::int64_t written() const;
  // The first failure (opening or writing the file), empty when none.
  std::string failure() const;
  // Whether the thread has closed the file and ended; then, after finish() without a failure,
  // digestHex() is the SHA-256 of every byte written, in lower-case hexadecimal.
  bool ended() const;
  std::string digestHex() const;

 private:
  void run();
  void announce();

  const std::filesystem::path _file;
  // Receives the announcements on the maker's thread; deleted after the thread ends.
  std::unique_ptr<QObject> _context;
  const std::function<void()> _onChange;

  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<QByteArray> _queue;
  std::int64_t _pending = 0;
  std::int64_t _written = 0;
  std::int64_t _announced = 0;
  bool _finishing = false;
  bool _stopping = false;
  bool _ended = false;
  bool _announcing = false;
  std::string _failure;
  std::string _digest;
  std::thread _thread;
};

}  // namespace qox::core
