#include "core/diagnostics/diag_report_encoding.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/gzip.h"
#include "core/diagnostics/report_text.h"

namespace qox::core {
namespace {

constexpr std::string_view kEventsOpen = ",\"events\":[";
constexpr std::string_view kListsBetween = "],\"engineLog\":[";
constexpr std::string_view kListsClose = "]}";

// The JSON texts of a list's items and the byte counts of its suffixes: the text of the newest
// k items joined by commas is suffix[k] bytes long.
struct ListTexts {
  std::vector<std::string> items;
  std::vector<std::size_t> suffix;

  explicit ListTexts(std::vector<std::string> texts) : items(std::move(texts)) {
    suffix.assign(items.size() + 1, 0);
    for (std::size_t k = 1; k <= items.size(); ++k) {
      suffix[k] = suffix[k - 1] + items[items.size() - k].size() + (k > 1 ? 1 : 0);
    }
  }

  void appendNewest(std::size_t count, QByteArray& out) const {
    for (std::size_t i = items.size() - count; i < items.size(); ++i) {
      if (i > items.size() - count) out.append(',');
      out.append(items[i].data(), static_cast<qsizetype>(items[i].size()));
    }
  }
};

}  // namespace

// Each pass of the halving would encode the whole document again; the text of a halved report
// is the same head followed by suffixes of the same item texts, so each item is encoded once
// and each pass only adds up sizes.
QByteArray boundedDiagReportJson(const DiagReport& report) {
  std::string head = dumpReportJson(report.headJson());
  head.pop_back();  // the closing brace; the lists follow

  std::vector<std::string> eventTexts;
  eventTexts.reserve(report.events.size());
  for (const JournalEntry& entry : report.events) {
    eventTexts.push_back(dumpReportJson(entry.toJson()));
  }
  std::vector<std::string> lineTexts;
  lineTexts.reserve(static_cast<std::size_t>(report.engineLog.size()));
  for (const QString& line : report.engineLog) {
    lineTexts.push_back(dumpReportJson(reportJsonText(line)));
  }
  const ListTexts events(std::move(eventTexts));
  const ListTexts lines(std::move(lineTexts));

  const std::size_t fixed =
      head.size() + kEventsOpen.size() + kListsBetween.size() + kListsClose.size();
  const auto sizeOf = [&](const DiagReport& r) {
    return fixed + events.suffix[r.events.size()] +
           lines.suffix[static_cast<std::size_t>(r.engineLog.size())];
  };

  DiagReport kept = report;
  while (sizeOf(kept) > kDiagReportByteLimit && (!kept.events.empty() || !kept.engineLog.empty())) {
    kept = kept._halved();
  }

  QByteArray text;
  text.reserve(static_cast<qsizetype>(sizeOf(kept)));
  text.append(head.data(), static_cast<qsizetype>(head.size()));
  text.append(kEventsOpen.data(), static_cast<qsizetype>(kEventsOpen.size()));
  events.appendNewest(kept.events.size(), text);
  text.append(kListsBetween.data(), static_cast<qsizetype>(kListsBetween.size()));
  lines.appendNewest(static_cast<std::size_t>(kept.engineLog.size()), text);
  text.append(kListsClose.data(), static_cast<qsizetype>(kListsClose.size()));
  return text;
}

QByteArray encodeDiagReport(const DiagReport& report) {
  return gzipCompress(boundedDiagReportJson(report));
}

}  // namespace qox::core
