#include "helper/refusal_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qox::helper {
namespace {

using namespace std::chrono_literals;

class RefusalLimiterTest : public ::testing::Test {
 protected:
  RefusalLimiter limiter{[this](std::string_view line) { lines.emplace_back(line); },
                         [this] { return now; }};
  RefusalLimiter::Clock::time_point now{};
  std::vector<std::string> lines;
};

TEST_F(RefusalLimiterTest, WritesOneLineAUserASecondAndTellsTheCountOfTheOthers) {
  struct Step {
    std::chrono::milliseconds at;
    std::string user;
    bool flush;  // a connection's end rather than a refusal
    std::vector<std::string> written;
  };
  const std::string a = "S-1-22-1-1000";
  const std::string b = "S-1-22-1-1001";
  const Step steps[] = {
      {0ms, a, false, {"a 1"}},
      {10ms, a, false, {}},
      {20ms, b, false, {"b 3"}},  // another user has a second of its own
      {30ms, a, true, {}},        // a's second has not passed
      {999ms, a, false, {}},
      {1000ms, a, false, {"a 6 (and 2 more refusals of S-1-22-1-1000 not logged)"}},
      {1100ms, a, false, {}},
      {2200ms, a, true, {"1 more refusals of S-1-22-1-1000 not logged"}},
      {2300ms, b, true, {}},  // nothing untold
      {2400ms, "", false, {"n 10"}},
      {2500ms, "", false, {}},
      {3400ms, "", true, {"1 more refusals of users without an account not logged"}},
  };
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    SCOPED_TRACE(number);
    now = RefusalLimiter::Clock::time_point{} + step.at;
    lines.clear();
    if (step.flush) {
      limiter.flush(step.user);
    } else {
      const char name = step.user.empty() ? 'n' : step.user == a ? 'a' : 'b';
      limiter.log(step.user, std::string(1, name) + " " + std::to_string(number));
    }
    EXPECT_EQ(lines, step.written);
  }
}

TEST_F(RefusalLimiterTest, AFullTableDropsOnlyUsersWithNothingLeftToTell) {
  const auto user = [](int n) { return "S-1-22-1-" + std::to_string(n); };
  for (int n = 0; n < 300; ++n) limiter.log(user(n), "first");
  now += 500ms;
  for (int n = 0; n < 300; ++n) limiter.log(user(n), "again");
  EXPECT_EQ(lines.size(), 300u) << "each user's second holds, however many users there are";
  // Many new users fill the table; the earlier ones keep their untold counts.
  now += 2s;
  for (int n = 300; n < 900; ++n) limiter.log(user(n), "new");
  lines.clear();
  limiter.log(user(7), "back");
  EXPECT_EQ(lines, std::vector<std::string>{"back (and 1 more refusals of S-1-22-1-7 not logged)"});
}

}  // namespace
}  // namespace qox::helper
