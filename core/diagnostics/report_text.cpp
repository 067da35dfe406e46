/*
 * Prepares text and times for a report document. The trimming and cutting helpers work on UTF-16
 * units, while the JSON helpers build nodes that dumpReportJson turns into the final string. The
 * functions share no state, and reportJsonText repairs surrogates itself before converting to
 * UTF-8.
 */
#include "core/diagnostics/report_text.h"

#include "core/runtime/time_format.h"

namespace qox::core {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Accepts what ReportScrubber::_isSpace accepts, plus U+0085, which ECMAScript's \s leaves out.
bool isTrimmedSpace(char16_t unit) {
  switch (unit) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return unit >= 0x2000 && unit <= 0x200A;
  }
}

}  // namespace

QString withoutLoneSurrogates(const QString& text) {
  if (QStringView(text).isValidUtf16()) return text;
  QString fixed = text;
  const qsizetype size = fixed.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar unit = fixed.at(i);
    if (!unit.isSurrogate()) continue;
    if (unit.isHighSurrogate() && i + 1 < size && fixed.at(i + 1).isLowSurrogate()) {
      // Steps over the low half too, or the next pass would take it for unpaired and replace it.
      ++i;
      continue;
    }
    fixed[i] = QChar(kReplacement);
  }
  return fixed;
}

QString trimReportText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmedSpace(text.at(begin).unicode())) ++begin;
  while (end > begin && isTrimmedSpace(text.at(end - 1).unicode())) --end;
  if (begin == 0 && end == text.size()) return text;
  return text.mid(begin, end - begin);
}

QString cutReportText(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype keep = limit;
  // With limit 5 and a pair at indexes 4 and 5, keep drops to 4 and the whole pair goes. Reading
  // at(keep) stays in range because the text is longer than limit here.
  if (keep > 0 && text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate()) --keep;
  return text.left(keep);
}

nlohmann::ordered_json reportJsonText(const QString& text) {
  return withoutLoneSurrogates(text).toStdString();
}

nlohmann::ordered_json reportJsonText(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return reportJsonText(*text);
}

nlohmann::ordered_json reportJsonTime(const std::optional<WallTime>& time) {
  if (!time) return nullptr;
  return toIsoUtc(*time);
}

std::string dumpReportJson(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qox::core
