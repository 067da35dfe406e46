/*
 * Keeps a bounded in-memory journal: recording shortens long messages and drops the oldest entries
 * past the limit, while reading filters by age without removing anything.
 */
#include "core/diag/event_journal.h"

#include <utility>

namespace qox::core {

EventJournal::EventJournal(Clock clock) : _clock(std::move(clock)) {}

QString EventJournal::cut(const QString& message) {
  if (message.size() <= kMessageLimit) return message;
  qsizetype keep = kMessageLimit;
  // Cutting between the halves of a surrogate pair would leave a broken character, so the whole
  // pair is dropped.
  if (message.at(keep - 1).isHighSurrogate() && message.at(keep).isLowSurrogate()) --keep;
  return message.left(keep) + QChar(0x2026);
}

void EventJournal::record(EventLevel level, const QString& message) {
  _entries.push_back(JournalEntry{_clock(), level, cut(message)});
  while (_entries.size() > kEntryLimit) _entries.pop_front();
}

void EventJournal::record(EventLevel level, std::string_view message) {
  record(level, QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

std::vector<JournalEntry> EventJournal::recent() const {
  const WallTime cutoff = _clock() - kRecentWindow;
  std::vector<JournalEntry> kept;
  // Entries stay in recording order, oldest first.
  for (const auto& entry : _entries) {
    if (entry.t >= cutoff) kept.push_back(entry);
  }
  return kept;
}

}  // namespace qox::core
