// The problem report's costly steps, each against its floor:
// - scrubbing a maximal report (500 journal messages of 500 units, the 500 engine lines the
//   report keeps) against one global UUID match over the same texts; goal: at most 12 times
//   the floor;
// - scrubbing a 1 MB engine log line by line with every rule against one global UUID match over
//   the same text; goal: at most 12 times, and no allocation for a line that matches nothing;
// - the worst-case encoding (ten halvings: the parts that are never shortened alone exceed the
//   limit, so both lists go down to nothing) against one encode and gzip of the unhalved
//   report; goal: at most 2.5 times.
#include <benchmark/benchmark.h>

#include <QRegularExpression>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/diag_report_encoding.h"
#include "core/diagnostics/gzip.h"
#include "core/diagnostics/report_scrubber.h"
#include "core/diagnostics/report_text.h"
#include "bench/ratio_report.h"

// Every allocation of this process is counted (glibc's own functions do the work).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<long> allocations{0};
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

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
    for (int i = 0; i < 500; ++i) {
      t.lines.append("2026-03-01T09:15:02.045Z WARN " + sampleText(i + 1000, 120));
    }
    return t;
  }();
  return texts;
}

// One engine log line of sing-box's kinds: connections in and out, DNS answers, rule matches,
// dial errors; public and private addresses of both families, host names, ports, durations.
QString engineLine(int n) {
  static const char* const kForms[] = {
      "INFO [%1 0ms] inbound/tun[tun-in]: inbound packet connection from 172.19.0.1:%2",
      "INFO [%1 0ms] inbound/tun[tun-in]: inbound packet connection to 1.1.1.1:53",
      "INFO [%1 %3ms] outbound/vless[nl-ams-%4]: outbound connection to www.google.com:443",
      "INFO [%1 %3ms] dns: exchanged AAAA play.googleapis.com. 300 IN AAAA 2a00:1450:4001:82%4::200a",
      "DEBUG [%1 3ms] router: match[%4] rule_set=[qox-ru-ips] => qox-direct",
      "ERROR [%1 5.01s] connection: open outbound connection: dial tcp 203.0.113.%4:443: i/o timeout",
      "WARN [%1 %3ms] inbound/tun[tun-in]: process connection from [fe80::1c2d:3e4f:5a6b:7c8d]:5353: EOF",
      "INFO [%1 %3ms] outbound/hysteria2[de-fra-%4]: outbound packet connection to 8.8.8.8:53",
      "ERROR [%1 %3ms] dns: lookup failed for api.telegram.org: context deadline exceeded",
      "INFO [%1 %3ms] inbound/tun[tun-in]: inbound connection to 104.16.%4.7:443",
      "INFO [%1 %3ms] router: sniffed protocol: tls, domain: static.example-cdn.net",
      "INFO [%1 %3ms] outbound/direct[qox-direct]: outbound connection to 10.0.%4.1:8080",
      "DEBUG [%1 %3ms] dns: cached A yandex.ru. 120 IN A 5.255.255.%4",
      "INFO [%1 %3ms] connection: connection upload finished",
      "WARN [%1 %3ms] outbound/vless[nl-ams-%4]: connection download closed: use of closed network connection",
      "INFO [%1 %3ms] inbound/tun[tun-in]: inbound connection to [2606:4700::6810:%4]:443",
  };
  const int second = n % 60;
  const QString time = QStringLiteral("+0000 2026-03-01 09:%1:%2 ")
                           .arg((n / 60) % 60, 2, 10, QLatin1Char('0'))
                           .arg(second, 2, 10, QLatin1Char('0'));
  const char* form = kForms[static_cast<std::size_t>(n * 7 + n / 16) % std::size(kForms)];
  return time + QString::fromLatin1(form)
                    .arg(1000000000 + n * 7919)
                    .arg(40000 + n % 20000)
                    .arg(n % 97)
                    .arg(n % 200 + 1);
}

// About 1 MB of engine log.
const QStringList& engineLog() {
  static const QStringList lines = [] {
    QStringList all;
    qsizetype units = 0;
    for (int n = 0; units < 1000000; ++n) {
      all.append(engineLine(n));
      units += all.last().size() + 1;
    }
    return all;
  }();
  return lines;
}

const ReportScrubber& reportScrubber() {
  static const ReportScrubber scrubber({"m.example", "catalog.qox.invalid"},
                                       {kSecret, kDeviceId}, kSubId);
  return scrubber;
}

void BM_UuidMatchFloor1MB(benchmark::State& state) {
  const QRegularExpression uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  uuid.optimize();
  const QString text = engineLog().join(u'\n');
  for (auto _ : state) {
    int found = 0;
    auto matches = uuid.globalMatch(text);
    while (matches.hasNext()) {
      matches.next();
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_ScrubEngineLog1MB(benchmark::State& state) {
  const ReportScrubber& scrubber = reportScrubber();
  const QStringList& lines = engineLog();
  // A line that matches nothing: what an allocation for it would cost, per line.
  const QString clean =
      QStringLiteral("+0000 2026-03-01 09:15:02 INFO [3856142723 0ms] connection: upload finished");
  const long before = allocations.load();
  for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(scrubber.scrubEngineLine(clean));
  state.counters["allocations per clean line"] = double(allocations.load() - before) / 1000;
  const long beforeLog = allocations.load();
  benchmark::DoNotOptimize(scrubber.scrubEngineLines(lines));
  state.counters["allocations per line"] = double(allocations.load() - beforeLog) / double(lines.size());
  for (auto _ : state) {
    QStringList scrubbed = scrubber.scrubEngineLines(lines);
    benchmark::DoNotOptimize(scrubbed);
  }
  state.counters["lines"] = double(lines.size());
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
  const ReportScrubber& scrubber = reportScrubber();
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

BENCHMARK(BM_UuidMatchFloor1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrubEngineLog1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UuidMatchFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrubMaximalReport)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAndGzipUnhalved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeWithTenHalvings)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qox::bench::runWithRatios(
      argc, argv,
      {{"scrubbing a 1 MB engine log over one UUID pass", "BM_ScrubEngineLog1MB",
        "BM_UuidMatchFloor1MB", 12, "", true},
       {"scrubbing the maximal report over one UUID pass", "BM_ScrubMaximalReport",
        "BM_UuidMatchFloor", 12, "", true},
       {"encoding with ten halvings over one encode and gzip", "BM_EncodeWithTenHalvings",
        "BM_EncodeAndGzipUnhalved", 2.5, "", true}});
  return 0;
}
