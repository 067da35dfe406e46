/*
 * Throttles log lines with a table that holds, per user, the time of the last written line and the
 * count withheld since. log either counts a line or writes it together with the pending count, and
 * flush writes a pending count alone. Both decide under the mutex but call the sink after
 * releasing it.
 */
#include "helper/refusal_limiter.h"

#include <utility>

#include "helper/helper_log.h"

namespace qox::helper {

namespace {

// Users kept in the table before those with nothing to tell are dropped.
constexpr std::size_t keptUsers = 256;

std::string unwrittenText(std::size_t count, const std::string& user) {
  return std::to_string(count) + " more refusals of " + RefusalLimiter::userName(user) +
         " not logged";
}

}  // namespace

RefusalLimiter::RefusalLimiter(Sink sink, std::function<Clock::time_point()> now,
                               std::chrono::milliseconds period)
    : _sink(std::move(sink)), _now(std::move(now)), _period(period) {}

RefusalLimiter& RefusalLimiter::process() {
  static RefusalLimiter limiter([](std::string_view line) { logLine(line); });
  return limiter;
}

std::string RefusalLimiter::userName(const std::string& user) {
  return user.empty() ? std::string("users without an account") : user;
}

void RefusalLimiter::log(const std::string& user, std::string_view line) {
  std::string text;
  {
    const std::lock_guard lock(_mu);
    const Clock::time_point now = _now();
    auto found = _users.find(user);
    // With a period of 1 s, lines at 0, 300 and 600 ms give one written and two counted; one at
    // 1200 ms is written with the count 2. Counting leaves the time unchanged, so a steady flood
    // still gets a line through each period.
    if (found != _users.end() && now - found->second.written < _period) {
      ++found->second.unwritten;
      return;
    }
    if (found == _users.end()) {
      // Pruned before the insert: a new Entry has no count and an epoch time, so pruning
      // afterwards could erase it and invalidate found.
      prune(now);
      found = _users.emplace(user, Entry{}).first;
    }
    text.assign(line);
    if (found->second.unwritten > 0) {
      text.append(" (and ").append(unwrittenText(found->second.unwritten, user)).append(")");
    }
    found->second = Entry{now, 0};
  }
  // Written outside the lock: the log has its own.
  _sink(text);
}

void RefusalLimiter::flush(const std::string& user) {
  std::string text;
  {
    const std::lock_guard lock(_mu);
    const Clock::time_point now = _now();
    const auto found = _users.find(user);
    if (found == _users.end() || found->second.unwritten == 0 ||
        now - found->second.written < _period) {
      return;
    }
    text = unwrittenText(found->second.unwritten, user);
    // The count's own line starts a new period, like any other written line.
    found->second = Entry{now, 0};
  }
  _sink(text);
}

void RefusalLimiter::prune(Clock::time_point now) {
  // A threshold, not a cap: users with a pending count or a recent line stay, so the table can
  // grow past it.
  if (_users.size() < keptUsers) return;
  std::erase_if(_users, [&](const auto& entry) {
    return entry.second.unwritten == 0 && now - entry.second.written >= _period;
  });
}

}  // namespace qox::helper
