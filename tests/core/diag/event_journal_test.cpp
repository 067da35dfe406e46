/*
 * Checks the in-memory event journal: how it cuts long messages, how many entries it keeps, which
 * ones count as recent, and how an entry is written as JSON. The fixture's journal takes its time
 * from a fake scheduler, so entry times and ages change only when a test advances the clock.
 */
#include <gtest/gtest.h>

#include "core/diag/event_journal.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {
namespace {

using namespace std::chrono_literals;
using qox::testing::FakeScheduler;

class EventJournalTest : public ::testing::Test {
 protected:
  // Must be declared before the journal, whose initializer uses it.
  FakeScheduler clock;
  EventJournal journal{clock.clock()};
};

TEST(EventJournalCutTest, CutsAtFiveHundredUnitsWithoutSplittingASurrogatePair) {
  const QString ellipsis(QChar(0x2026));
  // The pair must be kept or dropped as a whole. With 499 letters before it, its first half is
  // unit 500 and its second half unit 501, so a plain cut would leave half a pair; the result is
  // the 499 letters and the ellipsis. With 498 letters the pair ends at unit 500 and stays.
  const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    const char* name;
    QString message;
    QString stored;
  } cases[] = {
      {"empty", "", ""},
      {"exactly the limit", QString(500, 'a'), QString(500, 'a')},
      {"one past the limit", QString(501, 'a'), QString(500, 'a') + ellipsis},
      {"far past the limit", QString(5000, 'b'), QString(500, 'b') + ellipsis},
      {"pair straddling the cut", QString(499, 'a') + grin + "z", QString(499, 'a') + ellipsis},
      {"pair ending at the cut", QString(498, 'a') + grin + "z",
       QString(498, 'a') + grin + ellipsis},
      {"pair exactly filling the limit", QString(498, 'a') + grin, QString(498, 'a') + grin},
  };
  for (const auto& c : cases) {
    const QString stored = EventJournal::cut(c.message);
    EXPECT_EQ(stored, c.stored) << c.name;
    // 500 kept units and one for the ellipsis.
    EXPECT_LE(stored.size(), 501) << c.name;
  }
  // A cut message stays valid text, so it survives the trip through UTF-8 and JSON.
  const QString cut = EventJournal::cut(QString(499, 'a') + grin);
  // Half a pair has no UTF-8 form and would come back as a replacement character, so the texts
  // would differ.
  EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
}

TEST_F(EventJournalTest, RecordsLevelsAndCutsLongMessages) {
  journal.info("connect: started");
  journal.warn(QString("watchdog: ") + QString(600, 'x'));
  journal.error(std::string("catalog GET host failed: timeout"));
  ASSERT_EQ(journal.entries().size(), 3u);
  EXPECT_EQ(journal.entries()[0].level, EventLevel::info);
  EXPECT_EQ(journal.entries()[1].level, EventLevel::warn);
  // The prefix has 10 units, so 610 are cut to 500 and the ellipsis is added.
  EXPECT_EQ(journal.entries()[1].msg.size(), 501);
  EXPECT_EQ(journal.entries()[2].msg, "catalog GET host failed: timeout");
}

TEST_F(EventJournalTest, KeepsTheNewestFiveHundredEntries) {
  // Writes 0 to 500, one entry more than fits, so the entry "0" is dropped.
  for (int i = 0; i < 501; ++i) journal.info(QString::number(i));
  ASSERT_EQ(journal.entries().size(), 500u);
  EXPECT_EQ(journal.entries().front().msg, "1");
  EXPECT_EQ(journal.entries().back().msg, "500");
}

TEST_F(EventJournalTest, RecentKeepsEntriesAtOrAfterThirtyMinutesAgo) {
  journal.info("too old");
  // One microsecond separates the two sides of the limit: at the end the first entry is 30 minutes
  // and 1 microsecond old, the second exactly 30 minutes.
  clock.advance(1us);
  journal.info("exactly thirty minutes");
  clock.advance(10min);
  journal.info("newer");
  clock.advance(30min - 10min);
  const auto recent = journal.recent();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].msg, "exactly thirty minutes");
  EXPECT_EQ(recent[1].msg, "newer");
  EXPECT_EQ(journal.entries().size(), 3u);  // reading does not trim
}

TEST_F(EventJournalTest, JsonFormGivesUtcTimeLevelAndMessageInOrder) {
  clock.advance(123ms);
  journal.warn(QString::fromUtf8("привет"));
  // The clock now stands at 123 ms + 456 us, so the second time needs six fraction digits, where
  // the first, on a whole millisecond, has three.
  clock.advance(456us);
  journal.error("x");
  EXPECT_EQ(journal.entries()[0].toJson().dump(),
            R"({"t":"2026-12-15T12:00:00.123Z","level":"warn","msg":"привет"})");
  EXPECT_EQ(journal.entries()[1].toJson()["t"], "2026-12-15T12:00:00.123456Z");
  EXPECT_EQ(journal.entries()[1].toJson()["level"], "error");
}

}  // namespace
}  // namespace qox::core
