// The stored form of a report attempt, its age rule, request ids, and the queue of store
// operations.
#include "app/report/native_report_attempt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/report/native_report_queue.h"
#include "core/runtime/format_error.h"
#include "core/runtime/time_format.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const std::string kId = "0123456789abcdef0123456789abcdef";

// The body's length is given because it contains a zero byte; without it the array would end after
// three bytes. createdAt is in whole milliseconds, the precision of the encoded text, so decoding
// can give back an equal attempt.
NativeReportAttempt sample() {
  NativeReportAttempt attempt;
  attempt.owner = "scope:user@example.com:Key_1";
  attempt.requestId = kId;
  attempt.body = QByteArray("\x1f\x8b\x08\x00\xff", 5);
  attempt.createdAt = core::fromEpochMillis(1772356502045);  // 2026-03-01T09:15:02.045Z
  return attempt;
}

TEST(NativeReportAttemptTest, EncodesTheKeysInOrderAndReadsItsOwnTextBack) {
  const NativeReportAttempt attempt = sample();
  // The comparison is on the text, so key order counts too. The five body bytes become eight
  // base64 characters, the last one padding.
  EXPECT_EQ(attempt.encode(),
            R"({"owner":"scope:user@example.com:Key_1","requestId":")" + kId +
                R"(","body":"H4sIAP8=","createdAt":"2026-03-01T09:15:02.045Z","rejected":false})");
  EXPECT_EQ(NativeReportAttempt::decode(attempt.encode()), attempt);

  // The mark given to encode wins over the attempt's own.
  const NativeReportAttempt marked = NativeReportAttempt::decode(attempt.encode(true));
  EXPECT_TRUE(marked.rejected);
  EXPECT_EQ(Json::parse(marked.encode(false))["rejected"], false);
}

TEST(NativeReportAttemptTest, RefusesEveryOtherShape) {
  const Json good = Json::parse(sample().encode());
  // Each case changes its own copy of good, so exactly one field is wrong.
  const auto with = [&](const char* key, Json value) {
    Json changed = good;
    changed[key] = std::move(value);
    return changed.dump();
  };
  const auto without = [&](const char* key) {
    Json changed = good;
    changed.erase(key);
    return changed.dump();
  };
  const struct {
    const char* name;
    std::string text;
    const char* message;  // null: any error
  } cases[] = {
      {"not JSON", "{", nullptr},
      {"an array", "[]", nullptr},
      {"upper-case digits in the request id", with("requestId", "0123456789ABCDEF0123456789abcdef"),
       "request identity"},
      {"a short request id", with("requestId", "0123456789abcdef"), "request identity"},
      {"no request id", without("requestId"), "request identity"},
      {"a numeric request id", with("requestId", 7), "request identity"},
      {"no owner", without("owner"), nullptr},
      {"a numeric owner", with("owner", 1), nullptr},
      {"a body that is no base64", with("body", "H4s*IA=="), nullptr},
      {"no body", without("body"), nullptr},
      {"a date that is no date", with("createdAt", "yesterday"), nullptr},
      {"a numeric date", with("createdAt", 1772356502045), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      NativeReportAttempt::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const core::FormatError& e) {
      // A row that names a message requires a FormatError with exactly that text: "request
      // identity" must read "FormatException: request identity".
      if (c.message) {
        EXPECT_STREQ(e.what(), (std::string("FormatException: ") + c.message).c_str());
      }
    } catch (const std::exception& e) {
      // Another exception type passes only for rows without a message.
      EXPECT_EQ(c.message, nullptr) << e.what();
    }
  }
}

TEST(NativeReportAttemptTest, OnlyAnExactTrueMarksItRejected) {
  const Json good = Json::parse(sample().encode());
  for (const Json& value : {Json(true), Json(false), Json("true"), Json(1), Json()}) {
    Json text = good;
    text["rejected"] = value;
    // JSON values of different types are unequal, so the string "true", the number 1 and null all
    // expect false. They must also decode without an error, unlike a wrong type in owner or
    // createdAt.
    EXPECT_EQ(NativeReportAttempt::decode(text.dump()).rejected, value == Json(true)) << value;
  }
  Json missing = good;
  missing.erase("rejected");
  EXPECT_FALSE(NativeReportAttempt::decode(missing.dump()).rejected);
}

// The window includes the moment of creation and excludes its far end: 696 hours less a
// microsecond is current, 696 hours is not.
TEST(NativeReportAttemptTest, IsCurrentForLessThan29DaysAndNeverFromTheFuture) {
  const NativeReportAttempt attempt = sample();
  const core::WallTime made = attempt.createdAt;
  const struct {
    const char* name;
    core::WallTime now;
    bool current;
  } cases[] = {
      {"just made", made, true},
      {"one microsecond short of 29 days", made + 29 * 24h - 1us, true},
      {"exactly 29 days", made + 29 * 24h, false},
      {"30 days", made + 30 * 24h, false},
      {"made a millisecond in the future", made - 1ms, false},
  };
  for (const auto& c : cases) EXPECT_EQ(attempt.current(c.now), c.current) << c.name;
}

TEST(NativeReportAttemptTest, RequestIdsAre32LowerCaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = nativeRequestId();
    EXPECT_TRUE(isNativeRequestId(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so it reaches 50 only if no id came twice.
  EXPECT_EQ(seen.size(), 50u);
}

// A store whose operations wait for the test and record their order.
class SlowStore : public NativeReportStore {
 public:
  explicit SlowStore(core::Scheduler& scheduler) : _scheduler(scheduler) {}
  QCoro::Task<std::optional<std::string>> read() override {
    co_await _step("read");
    co_return text;
  }
  QCoro::Task<> write(std::string value) override {
    co_await _step("write " + value);
    // Thrown after the wait and before the assignment: the log still gets its end line and text
    // keeps the earlier value.
    if (value == "bad") throw std::runtime_error("write refused");
    text = value;
  }
  QCoro::Task<> clear() override {
    co_await _step("clear");
    text.reset();
  }

  std::optional<std::string> text;
  std::vector<std::string> log;

 private:
  // The wait between the two log lines lets an overlap show: a second operation started meanwhile
  // would put its start before this end.
  QCoro::Task<> _step(std::string name) {
    log.push_back("start " + name);
    co_await _scheduler.sleep(10ms);
    log.push_back("end " + name);
  }
  core::Scheduler& _scheduler;
};

// Notes how a queued operation ended.
QCoro::Task<> note(QCoro::Task<> task, std::vector<std::string>& outcomes, std::string name) {
  // outcomes is held by reference and must outlive the task, while name is copied into the
  // coroutine.
  try {
    co_await task;
    outcomes.push_back(name + " done");
  } catch (const std::exception& e) {
    outcomes.push_back(name + " failed: " + e.what());
  }
}

TEST(NativeReportQueueTest, RunsOperationsOneAfterAnotherAndAFailureHoldsNothingUp) {
  testing::FakeScheduler scheduler;
  SlowStore store(scheduler);
  NativeReportQueue queue(scheduler, store);
  auto write = [&](std::string text) {
    // The queue is given a function and not a task, because a QCoro task starts as soon as it is
    // made and the operations would then overlap. text is captured by value, as the function may
    // run after this lambda has returned.
    return queue.run<void>([&store, text] { return store.write(text); });
  };
  std::vector<std::string> outcomes;
  auto first = note(write("a"), outcomes, "a");
  auto failing = note(write("bad"), outcomes, "bad");
  auto reading = queue.run<std::optional<std::string>>([&store] { return store.read(); });
  // No virtual time has been advanced yet, so the first write is still in its 10 ms wait and the
  // other two operations are behind it.
  EXPECT_TRUE(queue.busy());

  // Three operations of 10 ms each need 30 ms, so one second covers them all.
  scheduler.advance(1s);
  // The read runs after the failed write, which left the text alone, so it finds "a".
  EXPECT_EQ(qox::testing::runTask(std::move(reading), &scheduler), "a");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"a done", "bad failed: write refused"}));
  EXPECT_EQ(store.log, (std::vector<std::string>{"start write a", "end write a", "start write bad",
                                                 "end write bad", "start read", "end read"}));
  EXPECT_FALSE(queue.busy()) << "the tail is cleared once the last operation ended";
}

}  // namespace
}  // namespace qox::app
