/*
 * Assembles a problem report from raw facts and writes it as JSON. The build step drops the oldest
 * list items, scrubs what remains and stores the result, so the JSON methods only format what is
 * already there. The head is written apart from the two lists because the size-bounded encoder
 * needs it alone, and that encoder calls the halving step until its text fits.
 */
#include "core/diagnostics/diag_report.h"

#include <iterator>

#include "core/diagnostics/report_scrubber.h"
#include "core/diagnostics/report_text.h"

namespace qox::core {
namespace {

// Works for both std::vector and QStringList, as each can be built from an iterator range. Order
// is kept: 512 items with a count of 500 give the items from index 112 minus 100, that is 12, to
// the end.
template <typename List>
List newest(const List& list, std::size_t count) {
  const std::size_t size = static_cast<std::size_t>(list.size());
  // Without this test a short list would make std::prev step back past its beginning.
  if (size <= count) return list;
  return List(std::prev(list.end(), static_cast<std::ptrdiff_t>(count)), list.end());
}

// n - floor(n/2), but a single item goes too, so that every pass shortens a non-empty list.
std::size_t newerHalf(std::size_t size) { return size == 1 ? 0 : size - size / 2; }

}  // namespace

DiagReport DiagReport::build(DiagAppInfo app, const QString& comment, const DiagEngineInfo& engine,
                             const std::vector<std::string>& engineLog,
                             const std::vector<JournalEntry>& events, DiagNetworkInfo network,
                             const ReportScrubber& scrubber, DiagStateInfo state) {
  const QString trimmed = trimReportText(comment);
  // Older items are dropped before any scrubbing or decoding, so that work is done for at most 500
  // items per list.
  const std::vector<JournalEntry> keptEvents = newest(events, kListLimit);
  const std::vector<std::string> keptLines = newest(engineLog, kListLimit);

  DiagReport report;
  report.app = std::move(app);
  report.network = std::move(network);
  report.state = std::move(state);
  report.engine = engine.scrubbed(scrubber);
  // Scrubbing can lengthen a text, so the limit holds only if the cut comes last: a 995-unit
  // comment with a 4-unit secret grows to 1001 units once "<redacted>" replaces it.
  report.comment = cutReportText(scrubber.scrub(trimmed), kCommentLimit);
  report.events.reserve(keptEvents.size());
  for (const JournalEntry& entry : keptEvents) {
    report.events.push_back(JournalEntry{entry.t, entry.level, scrubber.scrub(entry.msg)});
  }
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(keptLines.size()));
  for (const std::string& line : keptLines) {
    // The size is passed along, so a zero byte inside a line does not end it.
    lines.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }
  report.engineLog = scrubber.scrubEngineLines(lines);
  return report;
}

// The encoder removes the last character of this object's text and continues with a comma, so the
// object must not be empty and "comment" must stay its last key.
nlohmann::ordered_json DiagReport::headJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["schema"] = kSchema;
  json["app"] = app.toJson();
  json["network"] = network.toJson();
  json["state"] = state.toJson();
  json["engine"] = engine.toJson();
  json["comment"] = reportJsonText(comment);
  return json;
}

nlohmann::ordered_json DiagReport::toJson() const {
  nlohmann::ordered_json json = headJson();
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const JournalEntry& entry : events) entries.push_back(entry.toJson());
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const QString& line : engineLog) lines.push_back(reportJsonText(line));
  // The encoder writes these two keys by hand in the same order; a change of name or order here
  // must be made there too.
  json["events"] = std::move(entries);
  json["engineLog"] = std::move(lines);
  return json;
}

// Both lists must remain suffixes of the originals, because the encoder looks up their sizes by
// item count. A list of 500 is empty after ten passes: 250, 125, 63, 32, 16, 8, 4, 2, 1, 0.
DiagReport DiagReport::_halved() const {
  DiagReport half = *this;
  half.events = newest(events, newerHalf(events.size()));
  half.engineLog = newest(engineLog, newerHalf(static_cast<std::size_t>(engineLog.size())));
  return half;
}

}  // namespace qox::core
