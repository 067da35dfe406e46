#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/runtime/scheduler.h"

namespace qox::testing {

using core::Duration;
using core::MonoTime;
using core::WallTime;

// A scheduler on virtual time. Nothing happens until the test moves time:
// - advance(d) walks forward to now + d, firing every timer that falls due on the way in due
//   order (equal times in the order the timers were made), a periodic timer once per period,
//   and runs posted work before and after each timer;
// - jump(d) models a computer that slept for d: both clocks move at once, then every timer
//   that is due fires once (a periodic timer once, not once per missed period);
// - shiftWall(d) models the user setting the clock: only the wall clock moves.
// Posted work also runs on runPending().
class FakeScheduler final : public core::Scheduler {
 public:
  // Starts at 2026-12-15T12:00:00Z on the wall clock unless told otherwise.
  explicit FakeScheduler(WallTime start = defaultStart());
  ~FakeScheduler() override;

  static WallTime defaultStart();

  WallTime now() const override;
  MonoTime monotonicNow() const override;
  void post(std::function<void()> work) override;
  [[nodiscard]] core::Timer singleShot(Duration delay, std::function<void()> callback) override;
  [[nodiscard]] core::Timer periodic(Duration interval, std::function<void()> callback) override;

  void advance(Duration d);
  void jump(Duration d);
  void shiftWall(Duration d);
  // Runs posted work, including work posted by that work, until none is left.
  void runPending();

  // Timers that will still fire.
  std::size_t activeTimers() const;
  // Timers made since construction, one-shot and periodic.
  std::uint64_t timersMade() const { return _made; }
  std::size_t pendingWork() const { return _posted.size(); }
  // Virtual time elapsed since construction.
  Duration elapsed() const { return _mono; }

 private:
  struct Entry;
  core::Timer add(Duration delay, Duration interval, std::function<void()> callback);
  std::shared_ptr<Entry> nextDue(Duration limit);
  void fire(const std::shared_ptr<Entry>& entry);

  WallTime _wallStart;
  Duration _mono{0};
  Duration _wallShift{0};
  std::uint64_t _sequence = 0;
  std::uint64_t _made = 0;
  std::vector<std::shared_ptr<Entry>> _timers;
  std::deque<std::function<void()>> _posted;
};

}  // namespace qox::testing
