#pragma once

// What the start-up and memory benchmarks read of the programs they start: the monotonic clock,
// the first-paint probe's stamp file and a process's /proc status.
#include <time.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace qox::bench {

inline long long monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct FirstPaint {
  long long at = 0;      // CLOCK_MONOTONIC nanoseconds
  long long cpu = 0;     // the program's CPU nanoseconds until then
  long long faults = 0;  // its minor page faults until then
  // What each widget the probe watched was called (its accessible name) in that frame.
  std::map<QString, QString> shown;
};

// The probe's stamp once it is written; nothing when the program ended or took 60 s.
inline std::optional<FirstPaint> waitForFirstPaint(QProcess& process, const QString& stampPath) {
  const long long limit = monotonicNanoseconds() + 60LL * 1000000000LL;
  while (monotonicNanoseconds() < limit && process.state() == QProcess::Running) {
    QFile stamp(stampPath);
    if (stamp.open(QIODevice::ReadOnly)) {
      const QByteArray text = stamp.readAll();
      const QList<QByteArray> lines = text.split('\n');
      if (text.startsWith("first-paint ") && text.endsWith('\n')) {
        const QList<QByteArray> fields = lines.front().mid(12).trimmed().split(' ');
        if (fields.size() >= 2) {
          FirstPaint painted{fields[0].toLongLong(),
                             fields[1].toLongLong(),
                             fields.size() > 2 ? fields[2].toLongLong() : 0,
                             {}};
          for (const QByteArray& line : lines) {
            if (!line.startsWith("widget ")) continue;
            const QString rest = QString::fromUtf8(line.mid(7));
            const qsizetype blank = rest.indexOf(QLatin1Char(' '));
            painted.shown[rest.left(blank)] = blank < 0 ? QString() : rest.mid(blank + 1);
          }
          return painted;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

// The first line of a file that starts with the word, its number after the word; nothing while
// there is none, when the program ended, or after the limit.
inline std::optional<long long> waitForLine(QProcess& process, const QString& path,
                                            const char* word, int seconds) {
  const long long limit = monotonicNanoseconds() + seconds * 1000000000LL;
  const QByteArray prefix = QByteArray(word) + ' ';
  while (monotonicNanoseconds() < limit && process.state() == QProcess::Running) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray text = file.readAll();
      if (text.startsWith(prefix) && text.endsWith('\n')) {
        return text.mid(prefix.size()).trimmed().toLongLong();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The resident KiB of each mapped file of a process (anonymous memory as "[anon]", the heap
// and stacks by their names), from /proc/PID/smaps.
inline std::map<QByteArray, long long> residentByMapping(qint64 pid) {
  std::map<QByteArray, long long> resident;
  QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
  if (!smaps.open(QIODevice::ReadOnly)) return resident;
  QByteArray current;
  for (const QByteArray& line : smaps.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QList<QByteArray> fields = line.simplified().split(' ');
    const QByteArray& range = fields.front();
    const bool head = range.contains('-') && std::all_of(range.begin(), range.end(), [](char c) {
                        return c == '-' || std::isxdigit(static_cast<unsigned char>(c));
                      });
    if (head) {
      // A mapping's head: "start-end perms offset dev inode [path]".
      current = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray("[anon]");
    } else if (line.startsWith("Rss:")) {
      resident[current] += line.mid(4).trimmed().split(' ').front().toLongLong();
    }
  }
  return resident;
}

// A field of /proc/PID/status in MiB, or -1.
inline double statusMegabytes(qint64 pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(static_cast<qsizetype>(std::strlen(field)))
                 .trimmed()
                 .split(' ')
                 .front()
                 .toDouble() /
             1024.0;
    }
  }
  return -1;
}

}  // namespace qox::bench
