/*
 * Checks how a diagnostic report is put together and written as JSON. The JSON tests fix the exact
 * text: key order, null for unknown values, time digits and escaping. The build tests pass raw
 * input to DiagReport::build and check what it stores: the comment is trimmed, scrubbed and cut,
 * both lists keep their newest 500 entries, and events and engine data go through different
 * scrubbing rules. The scrubber comes from the fixtures, which also provide the ids and the secret
 * it must find.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/report_text.h"
#include "tests/core/diagnostics/report_fixtures.h"
#include "tests/support/qt_printers.h"

namespace qox::core {
namespace {

using testing::kClashSecret;
using testing::kDeviceId;
using testing::kSubId;
using testing::reportTime;
using testing::u;

// Leaves app, network and state at their defaults, so a test names just the inputs it is about.
DiagReport buildWith(const QString& comment, const std::vector<JournalEntry>& events = {},
                     const std::vector<std::string>& engineLog = {},
                     const DiagEngineInfo& engine = {}) {
  return DiagReport::build({}, comment, engine, engineLog, events, {}, testing::reportScrubber(),
                           {});
}

TEST(DiagReportJsonTest, WritesEveryKeyInOrderWithItsType) {
  // Compares text and not parsed values, so key order, null and number forms are fixed too. The
  // times show the fraction rule: three digits for whole milliseconds, as in .000Z, and six when
  // there are microseconds, as in .045123Z.
  EXPECT_EQ(
      dumpReportJson(testing::fullReport().toJson()),
      R"({"schema":1,"app":{"version":"1.3.25","build":2072,"platform":"windows",)"
      R"("os":"10.0.22631","device":"Surface","abi":"x64"},"network":{"type":"wifi","carrier":""},)"
      R"("state":{"tunnel":"connected","location":"auto","ruDirect":true,)"
      R"("excludedApps":[{"package":"org.example","status":"not_installed"}],"alwaysOn":false,)"
      R"("lockdown":false,"watchdog":{"lastOutcome":"healthy","coolingDownUntil":null},)"
      R"("catalog":{"sequence":7,"fetchedAt":"2026-03-01T09:15:02.045Z",)"
      R"("issuedAt":"2026-03-01T09:15:02.000Z","expiresAt":"2026-03-01T09:15:02.045123Z",)"
      R"("freshness":"fresh","clockUnknown":false}},"engine":{"configSha256":"ab12",)"
      R"("selectedTag":"auto","coreVersion":"1.14.0","autoLeaf":"nl-ams-1",)"
      R"("helper":{"running":true,"pid":4242,"build":"2072"}},"comment":"it broke",)"
      R"("events":[{"t":"2026-03-01T09:15:02.045Z","level":"warn","msg":"watchdog: holding"}],)"
      R"("engineLog":["2026-03-01T09:15:02.045Z WARN dns: timeout"]})");
}

TEST(DiagReportJsonTest, UnknownMembersAreNullAndOnlyAnEmptyAbiIsLeftOut) {
  DiagReport report = testing::fullReport();
  report.app.abi = "";
  report.state.catalog = {};
  report.engine = {};
  const auto json = report.toJson();
  EXPECT_FALSE(json["app"].contains("abi"));
  // With abi left out, device is the last member of app, and back() gives its value.
  EXPECT_EQ(json["app"].back(), "Surface");
  EXPECT_EQ(dumpReportJson(json["state"]["catalog"]),
            R"({"sequence":null,"fetchedAt":null,"issuedAt":null,"expiresAt":null,)"
            R"("freshness":null,"clockUnknown":null})");
  EXPECT_EQ(dumpReportJson(json["engine"]),
            R"({"configSha256":null,"selectedTag":null,"coreVersion":null,"autoLeaf":null,)"
            R"("helper":null})");
  // Checking for the key first shows that a missing time is written out as null and not dropped.
  EXPECT_TRUE(json["state"]["watchdog"].contains("coolingDownUntil"));
  EXPECT_TRUE(json["state"]["watchdog"]["coolingDownUntil"].is_null());

  // A helper that is not running is still an object, with its pid written as 0; null for the whole
  // helper means that nothing is known about it.
  report.engine.helper = DiagHelperInfo{false, 0, std::nullopt};
  EXPECT_EQ(dumpReportJson(report.toJson()["engine"]["helper"]),
            R"({"running":false,"pid":0,"build":null})");
}

TEST(DiagReportJsonTest, EscapesOnlyWhatJsonRequiresAndNeverFailsOnText) {
  DiagReport report;
  // The quote, the backslash and the control characters below 0x20 must be escaped. DEL, the two
  // letters and the emoji are expected as plain UTF-8 bytes.
  report.comment = u(u"q\"b\\c\x0001\n\x007F\x00E9\x0436\xD83D\xDE00");
  // Half a surrogate pair has no UTF-8 form; it must become U+FFFD, the bytes EF BF BD, and not
  // make the dump fail.
  report.app.device = u(u"lone \xD800 surrogate");
  const std::string text = dumpReportJson(report.toJson());
  EXPECT_NE(text.find(R"("comment":"q\"b\\c\u0001\n)"
                      "\x7F\xC3\xA9\xD0\xB6\xF0\x9F\x98\x80\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"device\":\"lone \xEF\xBF\xBD surrogate\""), std::string::npos) << text;
}

// The order of the steps matters. Scrubbing after the cut would meet only the first part of a
// secret, which might no longer match, and leave it in the report. So the mark is what gets cut:
// 990 letters and a space leave 9 of the 1000 units, which hold "<redacted" without its last sign.
// In the same way 996 units before the key leave 4, for "<sub".
TEST(DiagReportBuildTest, CommentIsTrimmedScrubbedThenCut) {
  const QString grin = u(u"\xD83D\xDE00");
  struct Case {
    const char* name;
    QString comment;
    QString stored;
  } cases[] = {
      {"only white space", u(u" \t\n\x0085\x00A0\x2007\x3000\xFEFF "), ""},
      {"empty", "", ""},
      {"white space inside stays", u(u"\xFEFF  a \x3000 b\x0085"), u(u"a \x3000 b")},
      {"1000 units kept whole", QString(1000, 'a'), QString(1000, 'a')},
      {"1001 units keep the first 1000", QString(1001, 'a'), QString(1000, 'a')},
      {"trimmed before it is counted", "  " + QString(1000, 'a') + u(u"\xFEFF"),
       QString(1000, 'a')},
      {"a pair across the cut is left out whole", QString(999, 'a') + grin, QString(999, 'a')},
      {"a pair ending at the cut stays", QString(998, 'a') + grin + "b", QString(998, 'a') + grin},
      {"a secret across the cut", QString(990, 'a') + " " + kClashSecret,
       QString(990, 'a') + " <redacted"},
      {"the key across the cut", QString(995, 'a') + " " + kSubId, QString(995, 'a') + " <sub"},
      {"a field across the cut", QString(996, 'a') + " token=abcdef", QString(996, 'a') + " tok"},
      {"scrubbing shortens a long comment", kDeviceId + QString(980, 'b'),
       "<redacted>" + QString(980, 'b')},
      {"the comment keeps no host rule", "8.8.8.8 example.com", "8.8.8.8 example.com"},
  };
  for (const auto& c : cases) {
    const DiagReport report = buildWith(c.comment);
    EXPECT_EQ(report.comment, c.stored) << c.name;
    // The key is written even when the comment ends up empty.
    EXPECT_TRUE(report.toJson().contains("comment")) << c.name;
  }
}

// With 1200 given, entries 700 to 1199 stay. The index serves as message, line and time offset, so
// the first entry kept shows how many were dropped.
TEST(DiagReportBuildTest, KeepsTheNewestFiveHundredOfEachList) {
  struct Case {
    int given;
    int firstKept;
  } cases[] = {{0, 0}, {1, 0}, {500, 0}, {501, 1}, {1200, 700}};
  for (const auto& c : cases) {
    std::vector<JournalEntry> events;
    std::vector<std::string> lines;
    for (int i = 0; i < c.given; ++i) {
      events.push_back({reportTime(i), EventLevel::info, QString::number(i)});
      lines.push_back(std::to_string(i));
    }
    const DiagReport report = buildWith("", events, lines);
    const std::size_t kept = static_cast<std::size_t>(std::min(c.given, 500));
    ASSERT_EQ(report.events.size(), kept) << c.given;
    ASSERT_EQ(static_cast<std::size_t>(report.engineLog.size()), kept) << c.given;
    // front() and back() must not be called on an empty list.
    if (kept == 0) continue;
    EXPECT_EQ(report.events.front().msg, QString::number(c.firstKept)) << c.given;
    EXPECT_EQ(report.events.front().t, reportTime(c.firstKept)) << c.given;
    EXPECT_EQ(report.events.back().msg, QString::number(c.given - 1)) << c.given;
    EXPECT_EQ(report.engineLog.front(), QString::number(c.firstKept)) << c.given;
  }
}

TEST(DiagReportBuildTest, EventsPassTheTextRulesAndLinesTheEngineRules) {
  const DiagReport report =
      buildWith("", {{reportTime(), EventLevel::error, "dial 8.8.8.8 token=x " + kSubId}},
                {"dial 8.8.8.8 token=x " + kSubId.toStdString(), "bad \xFF\xFE utf-8 \xC3"});
  ASSERT_EQ(report.events.size(), 1u);
  EXPECT_EQ(report.events[0].msg, "dial 8.8.8.8 token=<redacted> <subId>");
  EXPECT_EQ(report.events[0].level, EventLevel::error);
  EXPECT_EQ(report.events[0].t, reportTime());
  EXPECT_EQ(report.engineLog, QStringList({"dial <host> token=<redacted> <subId>",
                                           u(u"bad \xFFFD\xFFFD utf-8 \xFFFD")}));
}

TEST(DiagReportBuildTest, EngineFactsPassTheEngineRulesAndTheRestStaysAsGiven) {
  const DiagEngineInfo engine{"sha " + kClashSecret, "8.8.8.8", std::nullopt, "leaf.example.org",
                              DiagHelperInfo{true, 17, "host.example"}};
  // The address and the ids in app and state are there to show that build stores these members,
  // and network, exactly as given; the scrubber is applied to the engine facts.
  DiagAppInfo app{"1.3.25", 2072, "windows", "8.8.8.8 " + kSubId, "", ""};
  DiagStateInfo state;
  state.location = kDeviceId;
  const DiagReport report = DiagReport::build(app, "", engine, {}, {}, {"wifi", "example.com"},
                                              testing::reportScrubber(), state);
  EXPECT_EQ(report.engine.configSha256, "sha <redacted>");
  EXPECT_EQ(report.engine.selectedTag, "<host>");
  // An unknown value must stay unknown and not turn into an empty string.
  EXPECT_EQ(report.engine.coreVersion, std::nullopt);
  EXPECT_EQ(report.engine.autoLeaf, "<host>");
  ASSERT_TRUE(report.engine.helper);
  EXPECT_EQ(*report.engine.helper, (DiagHelperInfo{true, 17, "<host>"}));
  EXPECT_EQ(report.app, app);
  EXPECT_EQ(report.state, state);
  EXPECT_EQ(report.network, (DiagNetworkInfo{"wifi", "example.com"}));

  // No helper must stay no helper, and a helper without a build must keep its build unset.
  const DiagReport withoutHelper = buildWith("", {}, {}, DiagEngineInfo{});
  EXPECT_EQ(withoutHelper.engine, DiagEngineInfo{});
  EXPECT_EQ(
      buildWith("", {}, {}, DiagEngineInfo{{}, {}, {}, {}, DiagHelperInfo{}}).engine.helper->build,
      std::nullopt);
}

}  // namespace
}  // namespace qox::core
