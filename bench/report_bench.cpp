// The problem report's two costly steps, each against its floor:
// - scrubbing a maximal report (500 journal messages of 500 units, 200 engine lines) against
//   one global UUID match over the same texts; goal: at most 12 times the floor;
// - the worst-case encoding (ten halvings: the parts that are never shortened alone exceed the
//   limit, so both lists go down to nothing) against one encode and gzip of the unhalved
//   report; goal: at most 2.5 times.
#include <benchmark/benchmark.h>

#include <QRegularExpression>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/diag_report_encoding.h"
#include "core/diagnostics/gzip.h"
#include "core/diagnostics/report_scrubber.h"
#include "core/diagnostics/report_text.h"

namespace {

using namespace qox::core;

const QString kSubId = "Key_Abc-123456";
const QString kSecret = "Q7wErTy8UiOp9AsDf0GhJkL1ZxCvBnM2";
const QString kDeviceId = "3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e6f";

// Journal-like text of about `units` UTF-16 units: words, a few addresses, a field, a UUID
// now and then, some Cyrillic.
QString sampleText(int seed, qsizetype units) {
  static const char16_t* const kWords[] = {
      u"connect:",
      u"started",
      u"watchdog:",
      u"probe",
      u"failed",
      u"after",
      u"3000",
      u"ms",
      u"catalog",
      u"GET",
      u"https://m.example/app/<key>",
      u"dial",
      u"203.0.113.7:443",
      u"edge.example.org",
      u"ok",
      u"\x0441\x0435\x0442\x044C",
      u"token=abc123",
      u"{\"code\":7}",
      u"[2001:db8::5]:443",
      u"10.0.0.1",
      u"timeout",
      u"retry",
  };
  QString text;
  int i = seed;
  while (text.size() < units) {
    if (i % 97 == 0) {
      text += "6f1c3e2a-0b9d-4c1e-9f7a-3c2b1a0f9e8d ";
    } else {
      text += QString::fromUtf16(kWords[static_cast<std::size_t>(i) % std::size(kWords)]);
      text += ' ';
    }
    i = i * 31 + 7;
    i %= 100003;
  }
  return text.left(units);
}

struct Texts {
  QStringList messages;
  QStringList lines;
};

const Texts& maximalTexts() {
  static const Texts texts = [] {
    Texts t;
    for (int i = 0; i < 500; ++i) t.messages.append(sampleText(i + 1, 500));
    for (int i = 0; i < 200; ++i) {
      t.lines.append("2026-03-01T09:15:02.045Z WARN " + sampleText(i + 1000, 120));
    }
    return t;
  }();
  return texts;
}

void BM_UuidMatchFloor(benchmark::State& state) {
  const QRegularExpression uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  uuid.optimize();
  const Texts& texts = maximalTexts();
  for (auto _ : state) {
    int found = 0;
    for (const QStringList* list : {&texts.messages, &texts.lines}) {
      for (const QString& text : *list) {
        auto matches = uuid.globalMatch(text);
        while (matches.hasNext()) {
          matches.next();
          ++found;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_ScrubMaximalReport(benchmark::State& state) {
  const ReportScrubber scrubber({"m.example"}, {kSecret, kDeviceId}, kSubId);
  const Texts& texts = maximalTexts();
  for (auto _ : state) {
    QStringList messages;
    messages.reserve(texts.messages.size());
    for (const QString& message : texts.messages) messages.append(scrubber.scrub(message));
    QStringList lines = scrubber.scrubEngineLines(texts.lines);
    benchmark::DoNotOptimize(messages);
    benchmark::DoNotOptimize(lines);
  }
}

// A report whose comment alone is over the limit, with full lists: every pass of the halving
// runs, ten of them for 500 events.
const DiagReport& tenHalvingsReport() {
  static const DiagReport report = [] {
    DiagReport r;
    r.app = {"1.3.25", 2072, "windows", "10.0.22631", "", ""};
    r.network = {"wifi", ""};
    r.comment = sampleText(5, 270000);
    const Texts& texts = maximalTexts();
    const WallTime t{std::chrono::seconds{1772356502}};
    for (const QString& message : texts.messages)
      r.events.push_back({t, EventLevel::warn, message});
    r.engineLog = texts.lines;
    return r;
  }();
  return report;
}

void BM_EncodeAndGzipUnhalved(benchmark::State& state) {
  const DiagReport& report = tenHalvingsReport();
  for (auto _ : state) {
    const std::string text = dumpReportJson(report.toJson());
    QByteArray body =
        gzipCompress(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    benchmark::DoNotOptimize(body);
  }
}

void BM_EncodeWithTenHalvings(benchmark::State& state) {
  const DiagReport& report = tenHalvingsReport();
  int passes = 0;
  for (DiagReport r = report; dumpReportJson(r.toJson()).size() > kDiagReportByteLimit &&
                              (!r.events.empty() || !r.engineLog.empty());
       r = r._halved()) {
    ++passes;
  }
  state.counters["passes"] = passes;
  for (auto _ : state) {
    QByteArray body = encodeDiagReport(report);
    benchmark::DoNotOptimize(body);
  }
}

BENCHMARK(BM_UuidMatchFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrubMaximalReport)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAndGzipUnhalved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeWithTenHalvings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
