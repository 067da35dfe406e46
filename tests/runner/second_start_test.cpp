// A second start against a scripted running instance: search, hand-over, bring forward, box.
#include <gtest/gtest.h>

#include "runner/second_start.h"

namespace qox::runner {
namespace {

using std::chrono::milliseconds;

// Plays the first instance. The fields above the overrides set its answers, the ones below record
// what RunSecondStart did to it, and `order` keeps the sequence across the three calls.
class ScriptedInstance final : public RunningInstance {
 public:
  int missesBeforeFound = 0;  // negative: never found
  HandoverOutcome reply = HandoverOutcome::Taken;

  int finds = 0;
  std::vector<std::string> records;
  std::vector<milliseconds> sendTimeouts;
  int forwards = 0;
  std::vector<std::string> order;

  bool find() override {
    ++finds;
    order.push_back("find");
    // The counter has already gone up here, so 0 misses means found on the first call, and 99
    // means found on the 100th.
    return missesBeforeFound >= 0 && finds > missesBeforeFound;
  }
  HandoverOutcome sendLink(const std::string& record, milliseconds timeout) override {
    records.push_back(record);
    sendTimeouts.push_back(timeout);
    order.push_back("send");
    return reply;
  }
  void bringForward(milliseconds) override {
    ++forwards;
    order.push_back("forward");
  }
};

TEST(SecondStartTest, HandsOverTheLinkThenBringsTheWindowForward) {
  struct Case {
    const char* name;
    std::optional<std::string> link;
    HandoverOutcome reply;
    std::optional<InstanceMessage> box;
  };
  // The "no link" row keeps a NotResponding reply on purpose of contrast: had a send taken place,
  // it would have produced a box.
  const Case cases[] = {
      {"taken", "qox://import/k", HandoverOutcome::Taken, std::nullopt},
      {"not taken", "qox://import/k", HandoverOutcome::NotTaken, InstanceMessage::NotTaken},
      {"not responding", "qox://import/k", HandoverOutcome::NotResponding,
       InstanceMessage::NotResponding},
      {"no link", std::nullopt, HandoverOutcome::NotResponding, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedInstance instance;
    instance.reply = c.reply;
    std::vector<milliseconds> sleeps;
    const auto box = RunSecondStart(c.link, instance, SecondStartTimings(),
                                    [&](milliseconds d) { sleeps.push_back(d); });
    EXPECT_EQ(box, c.box);
    // An instance found on the first search costs no pause.
    EXPECT_TRUE(sleeps.empty());
    // The window comes forward even when the link was refused or went unanswered.
    EXPECT_EQ(instance.forwards, 1);
    if (c.link) {
      ASSERT_EQ(instance.records.size(), 1u);
      // The record ends in a null character: 14 characters of link plus one make 15. The explicit
      // length is needed because a plain literal would stop before it.
      EXPECT_EQ(instance.records[0], std::string("qox://import/k\0", 15));
      EXPECT_EQ(instance.sendTimeouts[0], milliseconds(5000));
      EXPECT_EQ(instance.order, (std::vector<std::string>{"find", "send", "forward"}));
    } else {
      EXPECT_TRUE(instance.records.empty());
    }
  }
}

TEST(SecondStartTest, SearchesAHundredTimesWithAPauseAfterEachMiss) {
  ScriptedInstance never;
  never.missesBeforeFound = -1;
  std::vector<milliseconds> sleeps;
  EXPECT_EQ(RunSecondStart(std::string("qox://x"), never, SecondStartTimings(),
                           [&](milliseconds d) { sleeps.push_back(d); }),
            InstanceMessage::OtherSession);
  EXPECT_EQ(never.finds, 100);
  // The pause also follows the last miss, so 100 searches give 100 pauses, ten seconds in real
  // use. Here they are just recorded.
  EXPECT_EQ(sleeps, std::vector<milliseconds>(100, milliseconds(100)));
  EXPECT_TRUE(never.records.empty());
  EXPECT_EQ(never.forwards, 0);

  // A first instance still opening its window is found as soon as the window exists.
  ScriptedInstance late;
  late.missesBeforeFound = 99;
  // The vector still holds the 100 pauses of the first half.
  sleeps.clear();
  EXPECT_EQ(RunSecondStart(std::string("qox://x"), late, SecondStartTimings(),
                           [&](milliseconds d) { sleeps.push_back(d); }),
            std::nullopt);
  EXPECT_EQ(late.finds, 100);
  // 99 misses give 99 pauses; the successful 100th search adds none.
  EXPECT_EQ(sleeps.size(), 99u);
  EXPECT_EQ(late.records.size(), 1u);
}

}  // namespace
}  // namespace qox::runner
