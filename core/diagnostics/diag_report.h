#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/diag/journal_entry.h"
#include "core/diagnostics/diag_app_info.h"
#include "core/diagnostics/diag_engine_info.h"
#include "core/diagnostics/diag_network_info.h"
#include "core/diagnostics/diag_state_info.h"

namespace qox::core {

class ReportScrubber;

// A problem report, schema 1: the app, the network, the tunnel state, the engine, the user's
// comment, the journal entries and the engine's warning lines. A value; `build` makes one
// whose texts are bounded and scrubbed.
struct DiagReport {
  static constexpr int kSchema = 1;
  // The comment keeps at most this many UTF-16 units.
  static constexpr qsizetype kCommentLimit = 1000;
  // Each list keeps at most this many items, the newest.
  static constexpr std::size_t kListLimit = 500;

  DiagAppInfo app;
  DiagNetworkInfo network;
  DiagStateInfo state;
  DiagEngineInfo engine;
  QString comment;
  std::vector<JournalEntry> events;  // oldest first
  QStringList engineLog;             // oldest first

  // The report of the given facts. The comment is trimmed, scrubbed and then cut to 1000
  // units (never between the halves of a surrogate pair), so no secret crossing the cut keeps
  // a prefix that the exact-text rules no longer recognise. The newest 500 events and engine
  // lines are kept; the lines arrive as bytes and are read as UTF-8, invalid sequences as
  // U+FFFD. The events' messages pass the text rules, the engine record and lines the engine
  // rules; app, network and state are taken as they are. Never fails on content.
  static DiagReport build(DiagAppInfo app, const QString& comment, const DiagEngineInfo& engine,
                          const std::vector<std::string>& engineLog,
                          const std::vector<JournalEntry>& events, DiagNetworkInfo network,
                          const ReportScrubber& scrubber, DiagStateInfo state);

  // {"schema": 1, "app", "network", "state", "engine", "comment", "events", "engineLog"}.
  nlohmann::ordered_json toJson() const;
  // The same document up to and with "comment": everything but the two lists.
  nlohmann::ordered_json headJson() const;

  // The same report with the newer half of each list: n items keep their last n - n/2 (n/2
  // rounded down; 5 keep 3), and a single item goes, so every non-empty list gets shorter.
  DiagReport _halved() const;

  bool operator==(const DiagReport&) const = default;
};

}  // namespace qox::core
