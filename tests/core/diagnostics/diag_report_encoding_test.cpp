/*
 * Checks how a diagnostic report is brought under its byte limit and packed with gzip. A report
 * whose JSON text is too long loses the older part of its event and engine log lists, pass by
 * pass, until the text fits or both lists are empty. halvedByReencoding does this in the plainest
 * way, and boundedDiagReportJson must give the same bytes. withLists makes reports with lists of a
 * chosen size, and encodeDiagReport is checked by unpacking its output.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/diagnostics/diag_report_encoding.h"
#include "core/diagnostics/gzip.h"
#include "core/diagnostics/report_text.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/support/qt_printers.h"

namespace qox::core {
namespace {

using testing::reportTime;

QByteArray fullText(const DiagReport& report) {
  return QByteArray::fromStdString(dumpReportJson(report.toJson()));
}

// The encoding as the halving is defined: encode the whole report again after each pass.
QByteArray halvedByReencoding(DiagReport report) {
  QByteArray text = fullText(report);
  // The check for empty lists ends the loop when the rest of the report alone is over the limit;
  // further passes would change nothing.
  while (static_cast<std::size_t>(text.size()) > kDiagReportByteLimit &&
         (!report.events.empty() || !report.engineLog.empty())) {
    report = report._halved();
    text = fullText(report);
  }
  return text;
}

// Each text starts with its index, so entries differ and a test can tell which ones were kept. The
// other members come from fullReport and add to the size of the text.
DiagReport withLists(std::size_t events, qsizetype messageUnits, std::size_t lines,
                     qsizetype lineUnits, QChar fill = 'm') {
  DiagReport report = testing::fullReport();
  report.events.clear();
  report.engineLog.clear();
  for (std::size_t i = 0; i < events; ++i) {
    report.events.push_back({reportTime(static_cast<std::int64_t>(i)), EventLevel::info,
                             QString::number(i) + QString(messageUnits, fill)});
  }
  for (std::size_t i = 0; i < lines; ++i) {
    report.engineLog.append(QString::number(i) + QString(lineUnits, fill));
  }
  return report;
}

// A list of n entries keeps n / 2 rounded up, so 5 gives 3 and 501 gives 251. A single entry is
// the exception and goes to 0; rounding it up would keep it for good, and the passes could not
// empty the list.
TEST(DiagReportHalvingTest, EachPassKeepsTheNewerLargerHalf) {
  struct Case {
    std::size_t events;
    std::size_t lines;
    std::size_t eventsAfter;
    std::size_t linesAfter;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0},     {2, 1, 1, 0},
               {3, 4, 2, 2}, {5, 500, 3, 250}, {501, 7, 251, 4}};
  for (const auto& c : cases) {
    const DiagReport report = withLists(c.events, 1, c.lines, 1);
    const DiagReport half = report._halved();
    // ASSERT, because the checks below call back() and front() and use the count as an index.
    ASSERT_EQ(half.events.size(), c.eventsAfter) << c.events;
    ASSERT_EQ(static_cast<std::size_t>(half.engineLog.size()), c.linesAfter) << c.lines;
    if (c.eventsAfter > 0) {
      EXPECT_EQ(half.events.back(), report.events.back());
    }
    if (c.linesAfter > 0) {
      EXPECT_EQ(half.engineLog.front(),
                report.engineLog[static_cast<qsizetype>(c.lines - c.linesAfter)]);
    }
    // A pass may touch nothing but the two lists.
    EXPECT_EQ(half.headJson(), report.headJson());
  }
  // Follows one list down to empty: 3, 2, 1, 0.
  DiagReport three = withLists(3, 1, 0, 1);
  std::vector<std::size_t> passes;
  while (!three.events.empty()) {
    three = three._halved();
    passes.push_back(three.events.size());
  }
  EXPECT_EQ(passes, (std::vector<std::size_t>{2, 1, 0}));
}

TEST(DiagReportEncodingTest, TheLimitIsTheLastByteThatNeedsNoHalving) {
  for (const std::size_t size : {kDiagReportByteLimit, kDiagReportByteLimit + 1}) {
    DiagReport report = withLists(10, 20, 10, 20);
    // fullReport has a comment of its own, which must be gone before the text is measured.
    report.comment.clear();
    // Each 'c' adds one byte to the JSON, so the missing number of bytes is also the length of the
    // comment.
    report.comment = QString(static_cast<qsizetype>(size) - fullText(report).size(), 'c');
    ASSERT_EQ(static_cast<std::size_t>(fullText(report).size()), size);
    const QByteArray bounded = boundedDiagReportJson(report);
    if (size == kDiagReportByteLimit) {
      EXPECT_EQ(bounded, fullText(report));
    } else {
      // One byte too many costs a whole pass over both lists.
      EXPECT_EQ(bounded, fullText(report._halved()));
    }
  }
}

// The cases cover no pass, several passes, and lists emptied without reaching the limit. In the
// case with one huge line, the first pass drops that line and also takes the events from 3 to 2,
// because a pass halves both lists even when one of them is short.
TEST(DiagReportEncodingTest, GivesWhatReencodingAfterEachPassGives) {
  struct Case {
    const char* name;
    std::size_t events;
    qsizetype messageUnits;
    std::size_t lines;
    qsizetype lineUnits;
    qsizetype commentUnits;
  } cases[] = {
      {"small, no pass", 20, 30, 20, 30, 10},
      {"empty lists", 0, 0, 0, 0, 0},
      {"long messages", 500, 1000, 0, 0, 1000},
      {"long engine lines only", 0, 0, 500, 5000, 0},
      {"both lists long", 500, 700, 200, 3000, 1000},
      {"the rest alone is over the limit", 500, 10, 200, 10, 300000},
      {"one huge line", 3, 10, 1, 400000, 0},
  };
  for (const auto& c : cases) {
    DiagReport report = withLists(c.events, c.messageUnits, c.lines, c.lineUnits);
    report.comment = QString(c.commentUnits, 'c');
    const QByteArray expected = halvedByReencoding(report);
    EXPECT_EQ(boundedDiagReportJson(report), expected) << c.name;
  }
  // Multi-byte text: the limit counts UTF-8 bytes, not UTF-16 units.
  const DiagReport cyrillic = withLists(400, 400, 0, 0, QChar(0x0436));
  // U+0436 takes two bytes in UTF-8, so 400 messages of 400 units hold 160000 units but 320000
  // bytes. Counting units would underrate the text by half.
  const QByteArray bounded = boundedDiagReportJson(cyrillic);
  EXPECT_EQ(bounded, halvedByReencoding(cyrillic));
  EXPECT_LE(static_cast<std::size_t>(bounded.size()), kDiagReportByteLimit);
}

TEST(DiagReportEncodingTest, ARestOverTheLimitIsSentWhole) {
  DiagReport report = withLists(3, 10, 2, 10);
  // The comment alone is over the limit, so both lists go and the text still stays too long; it is
  // then sent without cutting the comment or the other members.
  report.comment = QString(300000, 'c');
  const auto json = nlohmann::ordered_json::parse(boundedDiagReportJson(report).toStdString());
  EXPECT_TRUE(json["events"].empty());
  EXPECT_TRUE(json["engineLog"].empty());
  EXPECT_EQ(json["comment"].get<std::string>().size(), 300000u);
  EXPECT_EQ(json["app"], report.app.toJson());
  EXPECT_EQ(json["state"], report.state.toJson());
  EXPECT_EQ(json["engine"], report.engine.toJson());
}

TEST(DiagReportEncodingTest, GzipContainerHoldsTheJsonText) {
  const DiagReport report = withLists(500, 800, 200, 800);
  const QByteArray encoded = encodeDiagReport(report);
  // 18 bytes are the least a gzip file needs: a 10-byte header and an 8-byte trailer. The check
  // also covers the header bytes read below.
  ASSERT_GE(encoded.size(), 18);
  EXPECT_EQ(static_cast<unsigned char>(encoded[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(encoded[1]), 0x8B);
  EXPECT_EQ(encoded[2], 8) << "deflate";
  EXPECT_EQ(encoded[3], 0) << "no name, comment or extra field";
  EXPECT_EQ(encoded.mid(4, 4), QByteArray(4, '\0')) << "no modification time";
  // Byte 9 names the operating system; it is not pinned.
  const QByteArray text = testing::gunzip(encoded);
  EXPECT_EQ(text, boundedDiagReportJson(report));
  EXPECT_TRUE(text.startsWith("{\"schema\":1,"));
  const auto json = nlohmann::ordered_json::parse(text.toStdString());
  EXPECT_EQ(json.begin().key(), "schema");
  // Long runs of one letter pack well, so a result above a quarter of the text would mean that the
  // data was hardly compressed.
  EXPECT_LT(encoded.size(), text.size() / 4) << "repetitive text compresses";
}

TEST(GzipTest, RoundTripsAnyBytes) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  QByteArray noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(byte(random));
  // The inputs cover the edges of the buffer handling: nothing at all, one byte, 1 MiB of one
  // letter that packs to very little, and noise that hardly shrinks.
  for (const QByteArray& data : {QByteArray(), QByteArray("a"), QByteArray(1 << 20, 'z'), noise}) {
    EXPECT_EQ(testing::gunzip(gzipCompress(data)), data) << data.size();
  }
}

}  // namespace
}  // namespace qox::core
