/*
 * Keeps virtual time as an offset that advance and jump move forward; the wall clock is that
 * offset plus a start and a shift. Timers sit in an unsorted list: nextDue picks the earliest live
 * one, and fire rearms or retires it before running its callback. Posted work waits in a queue
 * that is drained between timers. Callbacks and posted work run on the stack of whoever moves
 * time, with no thread or lock involved.
 */
#include "tests/support/fake_scheduler.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace qox::testing {

// Shared by the scheduler's list and the core::Timer handle. Cancelling only marks the entry dead,
// and nextDue drops it later, so a callback can cancel timers without disturbing the list.
struct FakeScheduler::Entry final : core::TimerControl {
  Duration due{0};
  Duration interval{0};  // zero for a one-shot timer
  std::uint64_t sequence = 0;
  std::function<void()> callback;
  bool live = true;

  void cancel() override {
    live = false;
    callback = nullptr;
  }
  bool active() const override { return live; }
};

FakeScheduler::FakeScheduler(WallTime start) : _wallStart(start) {}

// Entries can outlive the scheduler through their handles; cancelling them makes those handles
// inactive and lets go of what the callbacks captured.
FakeScheduler::~FakeScheduler() {
  for (auto& entry : _timers) entry->cancel();
}

WallTime FakeScheduler::defaultStart() {
  using namespace std::chrono;
  return WallTime{sys_days{year{2026} / December / 15} + hours{12}};
}

WallTime FakeScheduler::now() const { return _wallStart + _mono + _wallShift; }

MonoTime FakeScheduler::monotonicNow() const { return MonoTime{_mono}; }

void FakeScheduler::post(std::function<void()> work) { _posted.push_back(std::move(work)); }

core::Timer FakeScheduler::singleShot(Duration delay, std::function<void()> callback) {
  // A negative delay counts as zero, so the timer is due at the current time and fires on the next
  // advance, even advance(0).
  return add(std::max(delay, Duration::zero()), Duration::zero(), std::move(callback));
}

core::Timer FakeScheduler::periodic(Duration interval, std::function<void()> callback) {
  // With a zero interval the timer would stay due at the same moment and advance would never
  // finish.
  if (interval <= Duration::zero())
    throw std::invalid_argument("periodic timer needs a positive interval");
  return add(interval, interval, std::move(callback));
}

core::Timer FakeScheduler::add(Duration delay, Duration interval, std::function<void()> callback) {
  auto entry = std::make_shared<Entry>();
  entry->due = _mono + delay;
  entry->interval = interval;
  entry->sequence = ++_sequence;
  entry->callback = std::move(callback);
  ++_made;
  _timers.push_back(entry);
  return core::Timer(entry);
}

std::shared_ptr<FakeScheduler::Entry> FakeScheduler::nextDue(Duration limit) {
  std::erase_if(_timers, [](const auto& e) { return !e->live; });
  std::shared_ptr<Entry> best;
  for (const auto& entry : _timers) {
    if (entry->due > limit) continue;
    if (!best || entry->due < best->due ||
        (entry->due == best->due && entry->sequence < best->sequence)) {
      best = entry;
    }
  }
  return best;
}

void FakeScheduler::fire(const std::shared_ptr<Entry>& entry) {
  auto callback = entry->callback;  // the callback may cancel its own timer
  if (entry->interval > Duration::zero()) {
    entry->due = std::max(entry->due, _mono) + entry->interval;
    // A fresh number puts the rearmed timer behind those already set for the same time.
    entry->sequence = ++_sequence;
  } else {
    entry->live = false;
    entry->callback = nullptr;
  }
  if (callback) callback();
}

void FakeScheduler::advance(Duration d) {
  assert(d >= Duration::zero());
  const Duration target = _mono + d;
  runPending();
  // With a 10 s periodic timer made at 0, advance(25 s) fires it at 10 and 20, leaves it due at 30
  // and ends at 25.
  while (auto entry = nextDue(target)) {
    _mono = std::max(_mono, entry->due);
    fire(entry);
    runPending();
  }
  _mono = target;
  runPending();
}

void FakeScheduler::jump(Duration d) {
  assert(d >= Duration::zero());
  _mono += d;
  runPending();
  // Each timer due now fires once; a periodic one rearms one interval after the new now.
  while (auto entry = nextDue(_mono)) {
    // Moving the due time up skips the missed periods: a 10 s timer after jump(35 s) fires once at
    // 35 and is next due at 45.
    if (entry->interval > Duration::zero()) entry->due = _mono;
    fire(entry);
    runPending();
  }
}

void FakeScheduler::shiftWall(Duration d) { _wallShift += d; }

void FakeScheduler::runPending() {
  while (!_posted.empty()) {
    // Taken off the queue before it runs, because the work may post more or call runPending
    // itself.
    auto work = std::move(_posted.front());
    _posted.pop_front();
    if (work) work();
  }
}

std::size_t FakeScheduler::activeTimers() const {
  return static_cast<std::size_t>(
      std::count_if(_timers.begin(), _timers.end(), [](const auto& e) { return e->live; }));
}

}  // namespace qox::testing
