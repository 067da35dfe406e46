#pragma once

#include <QString>

#include <deque>
#include <string_view>
#include <vector>

#include "core/diag/journal_entry.h"
#include "core/runtime/time.h"

namespace qox::core {

// The in-memory record of what happened during this run: the newest 500 lines, each cut to
// 500 UTF-16 units plus an ellipsis. Reports take the lines of the last 30 minutes. Used only
// on the UI thread; nothing is written to disk.
class EventJournal {
 public:
  static constexpr std::size_t kEntryLimit = 500;
  static constexpr qsizetype kMessageLimit = 500;
  static constexpr Duration kRecentWindow = std::chrono::minutes(30);

  explicit EventJournal(Clock clock = systemNow);

  void info(const QString& message) { record(EventLevel::info, message); }
  void warn(const QString& message) { record(EventLevel::warn, message); }
  void error(const QString& message) { record(EventLevel::error, message); }
  void record(EventLevel level, const QString& message);
  // UTF-8 forms for core code that builds its lines as std::string.
  void info(std::string_view message) { record(EventLevel::info, message); }
  void warn(std::string_view message) { record(EventLevel::warn, message); }
  void error(std::string_view message) { record(EventLevel::error, message); }
  void record(EventLevel level, std::string_view message);
  void info(const char* message) { record(EventLevel::info, std::string_view(message)); }
  void warn(const char* message) { record(EventLevel::warn, std::string_view(message)); }
  void error(const char* message) { record(EventLevel::error, std::string_view(message)); }

  // The entries recorded at or after now minus 30 minutes, oldest first.
  std::vector<JournalEntry> recent() const;
  // Every entry held, oldest first.
  const std::deque<JournalEntry>& entries() const { return _entries; }

  // The message as stored: at most 500 units, a longer one cut and followed by "…". The cut
  // never splits a surrogate pair (it falls before the pair, after 499 units).
  static QString cut(const QString& message);

 private:
  Clock _clock;
  std::deque<JournalEntry> _entries;
};

}  // namespace qox::core
