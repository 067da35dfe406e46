/*
 * Runs scripted tunnel operations for tests and records them with their argument and the fake
 * clock's time. An operation that takes the slot first awaits _enter and then holds a Turn, whose
 * destructor calls _leave, so waiting calls are served in arrival order and a throw frees the slot
 * too. Scripts in starts and stops are used up from the front, while selectFailure and
 * refreshFailure stay until the test clears them. helperStatus and dispose work outside this
 * queue.
 */
#include "tests/app/state/fake_tunnel_engine.h"

#include <utility>

#include "app/tunnel/state_error.h"
#include "core/engine/engine_error.h"
#include "core/engine/profile_digest.h"
#include "windows_engine/clash_api_settings.h"

namespace qox::app::testing {

using core::EngineError;
using core::TunnelState;
using core::TunnelStatus;

// Leaves the operation slot when the operation ends, however it ends.
struct FakeTunnelEngine::Turn {
  FakeTunnelEngine& engine;
  ~Turn() { engine._leave(); }
};

// Keeps the scheduler by reference, so the scheduler has to outlive the engine.
FakeTunnelEngine::FakeTunnelEngine(qox::testing::FakeScheduler& scheduler)
    : _scheduler(scheduler), _statuses(scheduler), _stats(scheduler) {}

FakeTunnelEngine::~FakeTunnelEngine() = default;

int FakeTunnelEngine::count(const std::string& op) const {
  int n = 0;
  for (const auto& call : calls) n += call.op == op ? 1 : 0;
  return n;
}

std::vector<core::Duration> FakeTunnelEngine::timesOf(const std::string& op) const {
  std::vector<core::Duration> times;
  for (const auto& call : calls) {
    if (call.op == op) times.push_back(call.at);
  }
  return times;
}

std::vector<std::string> FakeTunnelEngine::argsOf(const std::string& op) const {
  std::vector<std::string> args;
  for (const auto& call : calls) {
    if (call.op == op) args.push_back(call.arg);
  }
  return args;
}

void FakeTunnelEngine::publish(core::TunnelStatusPtr status) {
  _status = status;
  _statuses.publish(std::move(status));
}

// Takes a free slot at once; otherwise it waits until _leave sets its one-shot. _busy is not set
// again after the wait, because _leave hands the slot over with _busy still true.
QCoro::Task<> FakeTunnelEngine::_enter() {
  if (!_busy) {
    _busy = true;
    co_return;
  }
  // Shared between the queue and this coroutine, so it outlives the pop_front in _leave while the
  // wait is still finishing.
  auto turn = std::make_shared<core::OneShot<core::Done>>(_scheduler);
  _waiting.push_back(turn);
  co_await turn->wait();
}

// Passes the slot to the oldest waiter without clearing _busy, so a call that arrives before that
// waiter resumes has to queue behind it. With A running and B and C waiting, the end of A pops B,
// and C stays queued until B's Turn ends.
void FakeTunnelEngine::_leave() {
  if (_waiting.empty()) {
    _busy = false;
    return;
  }
  auto next = _waiting.front();
  _waiting.pop_front();
  next->setValue(core::Done{});
}

QCoro::Task<> FakeTunnelEngine::start(nlohmann::ordered_json configuration,
                                      core::EngineOptions options) {
  co_await _enter();
  // Built only after _enter has returned: an earlier Turn could release a slot that another
  // operation still holds.
  Turn turn{*this};
  // The time is taken once the slot is held, not when the caller asked. A stop requested at 1 s
  // during a start that runs from 0 to 5 s is recorded at 5 s.
  calls.push_back({"start", options.selected, _scheduler.elapsed()});
  const StartScript script = starts.empty() ? StartScript{} : starts.front();
  if (!starts.empty()) starts.pop_front();
  publish(TunnelStatus::of(TunnelState::connecting));
  // The port and the digest are read before the configuration is moved away below. _applied is set
  // before the outcome is known, so a start that fails leaves it filled too.
  const auto api = core::_readClashApi(configuration);
  _applied = core::AppliedProfile{core::profileDigest(configuration.dump()), options.selected,
                                  api ? api->port : 0};
  configurations.push_back(std::move(configuration));
  // The slot stays taken and the status stays connecting during this sleep.
  if (script.takes > core::Duration::zero()) co_await _scheduler.sleep(script.takes);
  switch (script.outcome) {
    case Start::connect:
      running = true;
      publish(TunnelStatus::connectedSince(_scheduler.now()));
      co_return;
    case Start::engineError:
      running = false;
      publish(TunnelStatus::failed(script.message));
      throw EngineError(EngineError::kStartFailed, script.message);
    case Start::stateError:
      running = false;
      publish(TunnelStatus::failed(script.message));
      throw StateError(script.message);
    case Start::silent:
      // The status is left at connecting; a later refreshStatus finds running false and publishes
      // disconnected.
      running = false;
      co_return;
    case Start::silentRunning:
      running = true;
      _status = TunnelStatus::connectedSince(_scheduler.now());  // never reaches the stream
      co_return;
  }
}

QCoro::Task<> FakeTunnelEngine::stop() {
  co_await _enter();
  Turn turn{*this};
  calls.push_back({"stop", "", _scheduler.elapsed()});
  std::optional<std::string> failure;
  // An entry without a message is used up as well, so {nullopt, "x"} lets the first stop succeed
  // and fails the second.
  if (!stops.empty()) {
    failure = stops.front();
    stops.pop_front();
  }
  // running keeps its value here, so a tunnel that could not be stopped still counts as up.
  if (failure) {
    publish(TunnelStatus::failed(*failure));
    throw EngineError(EngineError::kStopFailed, *failure);
  }
  running = false;
  publish(TunnelStatus::of(TunnelState::disconnected));
}

QCoro::Task<> FakeTunnelEngine::select(std::string tag) {
  co_await _enter();
  Turn turn{*this};
  calls.push_back({"select", tag, _scheduler.elapsed()});
  // Thrown before _applied changes, so a failed select keeps the former tag, though the call is
  // already recorded.
  if (selectFailure) throw EngineError(EngineError::kSelectFailed, *selectFailure);
  if (_applied) _applied = _applied->withSelected(tag);
}

// Brings the published status in line with running. An error status is left as it is, and after a
// silentRunning start the status is already connected, so the caller gets it but the stream still
// hears nothing.
QCoro::Task<core::TunnelStatusPtr> FakeTunnelEngine::refreshStatus() {
  co_await _enter();
  Turn turn{*this};
  calls.push_back({"refresh", "", _scheduler.elapsed()});
  if (refreshFailure) throw EngineError(EngineError::kStartFailed, *refreshFailure);
  if (running && _status->state == TunnelState::disconnected) {
    publish(TunnelStatus::of(TunnelState::connected));
  } else if (!running && (_status->state == TunnelState::connected ||
                          _status->state == TunnelState::connecting)) {
    publish(TunnelStatus::of(TunnelState::disconnected));
  }
  co_return core::TunnelStatusPtr(_status);
}

// Takes no script, so it succeeds even when stops holds a failure, and it leaves _applied as it
// was.
QCoro::Task<> FakeTunnelEngine::forget() {
  co_await _enter();
  Turn turn{*this};
  calls.push_back({"forget", "", _scheduler.elapsed()});
  running = false;
  publish(TunnelStatus::of(TunnelState::disconnected));
}

QCoro::Task<std::optional<core::HelperStatus>> FakeTunnelEngine::helperStatus() {
  // Needs no slot, so it can answer while a start is in progress. The local copy keeps the gate
  // alive if the test resets helperGate during the wait, and running is read only after the gate
  // opens.
  if (auto gate = helperGate) co_await gate->wait();
  co_return core::HelperStatus{running, running ? 4242 : 0, helperBuild};
}

void FakeTunnelEngine::dispose() {
  disposed = true;
  _statuses.close();
  _stats.close();
}

}  // namespace qox::app::testing
