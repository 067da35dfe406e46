#pragma once

// What the start-up and memory benchmarks read of the programs they start: the monotonic clock,
// the first-paint probe's stamp file and a process's /proc status.
#include <time.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace qox::bench {

inline long long monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct FirstPaint {
  long long at = 0;   // CLOCK_MONOTONIC nanoseconds
  long long cpu = 0;  // the program's CPU nanoseconds until then
};

// The probe's stamp once it is written; nothing when the program ended or took 60 s.
inline std::optional<FirstPaint> waitForFirstPaint(QProcess& process, const QString& stampPath) {
  const long long limit = monotonicNanoseconds() + 60LL * 1000000000LL;
  while (monotonicNanoseconds() < limit && process.state() == QProcess::Running) {
    QFile stamp(stampPath);
    if (stamp.open(QIODevice::ReadOnly)) {
      const QByteArray line = stamp.readAll();
      if (line.startsWith("first-paint ") && line.endsWith('\n')) {
        const QList<QByteArray> fields = line.mid(12).trimmed().split(' ');
        if (fields.size() == 2) return FirstPaint{fields[0].toLongLong(), fields[1].toLongLong()};
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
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
